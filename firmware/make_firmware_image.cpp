// make_firmware_image OUTPUT: writes the firmware image the updater ships
// (the router's logic, version 2) to OUTPUT.
#include <cstdio>
#include <fstream>

#include "firmware/firmware_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_firmware_image OUTPUT\n");
    return 2;
  }
  const auto image = vexaport::MakeFirmwareImage();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_firmware_image: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
