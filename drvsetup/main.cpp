// drvsetup: installs and removes the card's driver by commands read from standard input.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <iostream>

#include "installer.h"

int main() {
  // Binary streams: a caller reads each line feed as one byte; carriage returns in the
  // input are dropped by the line reader.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  installer_session session(std::cin, std::cout, platform_driver_store());
  uint32_t exit_code = RunInstallerCommand(session);
  std::cout.flush();
  return int(exit_code);
}
