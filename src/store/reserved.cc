#include "store/reserved.h"

#include <filesystem>
#include <system_error>

#include "store/fuzzybase.h"
#include "store/layout.h"

namespace nerith {

std::vector<std::string> transientnames(const std::string& s) {
  std::vector<std::string> v = {commitname(s), mhname(s) + ".new"};
  for (int b = 0; b < nbuckets; ++b) v.push_back(bucketname(s, b) + ".new");
  v.push_back(s + ".tmp");  // the bucket a sort or purge builds
  return v;
}

bool istransientname(const std::string& s, const std::string& path) {
  namespace fs = std::filesystem;
  // Compared as the system resolves them: through links, "..", other
  // spellings of the directory.
  const auto resolved = [](const std::string& name, fs::path& out) {
    std::error_code ec;
    const fs::path a = fs::absolute(name, ec);  // a name that does not exist stays relative otherwise
    if (!ec) out = fs::weakly_canonical(a, ec);
    return !ec;
  };
  fs::path p, t;
  if (!resolved(path, p)) return false;
  for (const std::string& n : transientnames(s))
    if (resolved(n, t) && t == p) return true;
  return false;
}

bool isreservedname(const store::base& fz, const std::string& path) {
  return isbasefile(fz, path) || istransientname(fz.name, path);
}

}  // namespace nerith
