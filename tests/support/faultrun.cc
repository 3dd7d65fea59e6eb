/*
 * Runs the fault program with the fault written into its environment and rebuilds the calls from
 * the log it leaves. The program writes that log only after its main routine returns, so a killed
 * run leaves none. runrankfault differs from runfault by one more variable.
 */
#include "support/faultrun.h"

#include <map>
#include <sstream>

namespace testsupport {

faultresult runfault(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                     const fault& f, runoptions how) {
  // The log goes outside cwd, so it is no file of the run's.
  scratch logdir;
  const std::string log = logdir.path("calls");
  how.program = faultbin();
  how.env.push_back("NERITH_FAULT_AT=" + std::to_string(f.at));
  how.env.push_back("NERITH_FAULT_ERRNO=" + f.err);
  how.env.push_back("NERITH_FAULT_LOG=" + log);
  if (!f.kind.empty()) how.env.push_back("NERITH_FAULT_KIND=" + f.kind);
  faultresult fr;
  fr.r = runwith(args, cwd, input, how);
  std::istringstream in(readfile(log));
  std::string first;
  std::getline(in, first);
  fr.fired = first == "fired";
  std::map<int, std::string> open;  // descriptor to the name it was opened under
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    faultcall c;
    l >> c.kind >> c.fd >> c.err >> c.path >> c.path2;
    // Descriptor numbers are reused, so the name is looked up after an open is entered and before
    // a close is forgotten: both carry the file's name, and a later open giving the same number
    // starts afresh.
    if (c.kind == "open" && c.fd >= 0 && c.err == 0) open[c.fd] = c.path;
    if (c.fd >= 0 && open.count(c.fd)) c.file = open[c.fd];
    if (c.kind == "close") open.erase(c.fd);
    fr.calls.push_back(c);
  }
  return fr;
}

faultresult runrankfault(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                         const fault& f, runoptions how) {
  how.env.push_back("NERITH_FAULT_PROGRAM=nerith-rank");
  return runfault(args, cwd, input, f, how);
}

std::vector<faultcall> callson(const std::vector<faultcall>& calls, const std::string& kind, const std::string& name) {
  std::vector<faultcall> v;
  // Calls without a descriptor match by their first name, so a rename from a to b is found under a
  // and not under b.
  for (const auto& c : calls)
    if (c.kind == kind && (c.file == name || (c.file.empty() && c.path == name))) v.push_back(c);
  return v;
}

}  // namespace testsupport
