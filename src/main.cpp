/*
 * Converts the process arguments to UTF-8 strings and rebuilds a null-terminated argv of pointers
 * into them for parse_command_line, while the strings stay alive.
 */
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments = orvane::platform::utf8_arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return orvane::app::parse_command_line(static_cast<int>(arguments.size()), pointers.data());
}
