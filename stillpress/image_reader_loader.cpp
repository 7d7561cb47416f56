// Loads the image reader module beside the program (see image_reader_module.h).
#include "stillpress/image_reader_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace vexaport {
namespace {

// The folder of the running program; empty when it cannot be found.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string program(path, static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

// The module's entry point; null when the module cannot be loaded. The
// module stays loaded: frames it makes hold its memory.
ImageReaderModuleEntry LoadEntry() {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return nullptr;
  void* module = ::dlopen((folder + "/" + kImageReaderModuleFile).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<ImageReaderModuleEntry>(::dlsym(module, kImageReaderModuleEntry));
}

}  // namespace

std::optional<FramePixels> ReadThroughImageReaderModule(int fd, const char* path) {
  const ImageReaderModuleEntry entry = LoadEntry();
  if (entry == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<FramePixels> frame;
  entry(fd, path, &frame);
  return frame;
}

}  // namespace vexaport
