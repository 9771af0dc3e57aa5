// The live page's own files (page/), compiled into the program so that the
// page is the one this build serves; made by embed_page.cmake.
#ifndef ZUMIK_TOOLS_GATEWAY_HTTP_PAGE_H
#define ZUMIK_TOOLS_GATEWAY_HTTP_PAGE_H

#include <vector>

namespace liveview {

struct PageFile {
  const char* path;  // as requested: "/", "/live.js"
  const char* type;  // Content-Type
  const char* body;
};

extern const std::vector<PageFile> kPageFiles;

}  // namespace liveview

#endif  // ZUMIK_TOOLS_GATEWAY_HTTP_PAGE_H
