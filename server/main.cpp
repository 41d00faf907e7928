// plenwick-worker: the background worker of the photo-effects host.
#include <cstdio>

int main(int /*argc*/, char** /*argv*/) {
  std::puts("Strg+C drücken, um den Server zu terminieren.");
  return 0;
}
