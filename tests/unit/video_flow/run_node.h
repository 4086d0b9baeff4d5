#pragma once

// Runs page script under Node.js, so tests see what a browser's parser and
// engine make of generated script rather than what the text looks like.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace testing_node {

struct NodeRun {
  int status = -1;
  std::string out;  // standard output and standard error
};

// Runs `script` as one Node.js program.
inline NodeRun RunNode(std::string_view script) {
  char path[] = "/tmp/tovira-node-XXXXXX.js";
  const int fd = mkstemps(path, 3);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path) << script;
  NodeRun run;
  const std::string command = std::string("node ") + path + " 2>&1";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    run.status = pclose(pipe);
  }
  std::remove(path);
  return run;
}

// The text of every inline script element of `html`, in order (scripts with
// a src attribute give an empty text). A script element ends at the first
// "</script", as in a browser.
inline std::string InlineScripts(std::string_view html) {
  std::string scripts;
  std::size_t at = 0;
  while ((at = html.find("<script", at)) != std::string_view::npos) {
    const std::size_t open_end = html.find('>', at);
    const std::size_t close = html.find("</script", open_end);
    if (open_end == std::string_view::npos || close == std::string_view::npos) break;
    scripts += std::string(html.substr(open_end + 1, close - open_end - 1)) + "\n";
    at = close + 1;
  }
  return scripts;
}

}  // namespace testing_node
