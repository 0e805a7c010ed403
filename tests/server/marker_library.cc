// A library that announces being loaded: its constructor creates the file named by
// $TESSALY_TEST_MARKER. The policy tests hand its path to the server in every way a request
// could make the server load it, and then look for the file.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void AnnounceLoading() {
  const char* marker = getenv("TESSALY_TEST_MARKER");
  if (marker == nullptr) return;
  const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

// What a SQLite extension's entry point would be called, so that loading it as one gets
// as far as its constructor in any case.
extern "C" int sqlite3_extension_init(void*, char**, const void*) { return 0; }
