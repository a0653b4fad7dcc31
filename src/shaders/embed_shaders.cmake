# Writes OUTPUT, a C++ file holding the SPIR-V files of SPIRV as word arrays and the function
# orvane::shaders::FUNCTION(name) that finds one by its source file's name.
set(arrays "")
set(entries "")
set(index 0)
foreach(spirv ${SPIRV})
  get_filename_component(file_name ${spirv} NAME)
  string(REGEX REPLACE "\\.spv$" "" name ${file_name})
  file(READ ${spirv} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR remainder "${hex_length} % 8")
  if(NOT remainder EQUAL 0 OR hex_length EQUAL 0)
    message(FATAL_ERROR "${spirv} is not a whole number of SPIR-V words")
  endif()
  # SPIR-V files are little-endian words.
  string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u," words "${hex}")
  string(APPEND arrays "const std::uint32_t kModule${index}[] = {${words}};\n")
  string(APPEND entries "    {\"${name}\", kModule${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
if(index EQUAL 0)
  set(entries "    {\"\", {}},\n")
endif()
file(WRITE ${OUTPUT}.new "// Made by embed_shaders.cmake from the compiled shaders.
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::shaders {
namespace {
${arrays}
struct Module {
    std::string_view name;
    std::span<const std::uint32_t> words;
};
const Module kModules[] = {
${entries}};
}  // namespace

std::span<const std::uint32_t> ${FUNCTION}(std::string_view name) {
    for (const Module& module : kModules) {
        if (!name.empty() && module.name == name) return module.words;
    }
    return {};
}

}  // namespace orvane::shaders
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
