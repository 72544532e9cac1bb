// Process entry: start-up sequence, then the service/command decision.
#include <string>
#include <vector>

#include "core/variables.h"

int main(int argc, char** argv) {
    launcher::processArguments.assign(argv, argv + argc);
    return 0;
}
