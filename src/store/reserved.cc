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
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  for (const std::string& n : transientnames(s)) {
    const fs::path t = fs::weakly_canonical(n, ec);
    if (!ec && t == p) return true;
  }
  return false;
}

bool isreservedname(const store::base& fz, const std::string& path) {
  return isbasefile(fz, path) || istransientname(fz.name, path);
}

}  // namespace nerith
