#pragma once

#include "app/run_options.h"

namespace orvane::app {

// The application object handed to every screen: the run options and, once started, the
// window, renderer and settings store.
class App {
public:
    RunOptions options;
};

// Start-up, the launcher/play loop and shut-down. Returns the exit status.
int run_app(App& app, int argc, char** argv);

}  // namespace orvane::app
