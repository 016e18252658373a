/*
 * Starts the whole program on the built-in settings and the system clock; run_program never
 * returns.
 */
#include "program.h"
#include "settings.h"

#include <memory>

int main(int argc, char** argv) {
    lumotra::run_program(argc, argv,
                         lumotra::make_context(lumotra::built_in_settings(),
                                               std::make_shared<lumotra::System_clock>()));
}
