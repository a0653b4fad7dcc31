#include "app/command_line.h"

int main(int argc, char** argv) {
    return orvane::app::parse_command_line(argc, argv);
}
