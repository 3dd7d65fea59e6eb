// The peer a programmer writes in ten minutes: count the whitespace-separated
// words of a file in a hash map and print how many distinct words there are.
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: wordcount FILE\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "wordcount: cannot open " << argv[1] << "\n";
    return 1;
  }
  std::unordered_map<std::string, int> counts;
  std::string word;
  while (in >> word) ++counts[word];
  std::cout << counts.size() << "\n";
  return 0;
}
