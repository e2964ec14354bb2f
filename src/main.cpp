#include "startup/app_main.h"

namespace tavrik::host {
const AssetTable& embedded_assets();  // generated from the built page
}

int main(int argc, char** argv) { tavrik::startup::app_main(argc, argv, tavrik::host::embedded_assets()); }
