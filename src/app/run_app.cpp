#include <cstdio>

#include "app/app.h"

namespace orvane::app {

int run_app(App& app, int argc, char** argv) {
    (void)app;
    (void)argc;
    (void)argv;
    std::fputs("The window is not built into this program yet.\n", stderr);
    return 1;
}

}  // namespace orvane::app
