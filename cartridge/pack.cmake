# Writes the test cartridge's image with the tools' image writer, taking the entry point and the
# overlays' addresses, BSS sizes and static initialiser lists from the program's symbols.
# Variables: NM, ELF, TOOL, BINARIES (folder of arm9.bin and overlayN.bin), FILES, OUTPUT, and
# EMULATOR (what runs TOOL when it is built for another system; may be empty).

execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)

function(symbol name variable)
  if(NOT symbols MATCHES "([0-9a-fA-F]+) . ${name}\n")
    message(FATAL_ERROR "the test cartridge has no symbol ${name}")
  endif()
  set(${variable} 0x${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

symbol(_start entry)
set(overlay_options)
# Overlay 0 is stored BLZ-compressed, overlay 1 (at the same address) as LZ40, overlay 2 plain.
set(compression blz lz40 none)
foreach(id 0 1 2)
  symbol(__ov${id}_start load)
  symbol(__ov${id}_bss_start bss_start)
  symbol(__ov${id}_bss_end bss_end)
  symbol(__ov${id}_init_start init_start)
  symbol(__ov${id}_init_end init_end)
  math(EXPR bss "${bss_end} - ${bss_start}")
  list(GET compression ${id} compress)
  list(APPEND overlay_options --overlay
       "id=${id},file=${BINARIES}/overlay${id}.bin,load=${load},bss=${bss},init_start=${init_start},init_end=${init_end},compress=${compress}")
endforeach()

execute_process(
  COMMAND ${EMULATOR} ${TOOL} pack ${OUTPUT} --arm9 ${BINARIES}/arm9.bin --arm9-load 0x02000000
          --arm9-entry ${entry} --compress-arm9 --arm7 ${BINARIES}/arm7.bin --arm7-load 0x037F8000
          --arm7-entry 0x037F8000 ${overlay_options} --files ${FILES}
          --game-code QV7E --title "ORVANE CART" --maker OV
  COMMAND_ERROR_IS_FATAL ANY)
