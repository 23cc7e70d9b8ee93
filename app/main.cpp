#include "app/korvane_app.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  korvane::InitProcess(argc, argv);
  return korvane::RunKorvane();
}
