# The boot loader's freestanding build and the link of a loader image.
#
# Included by loader/ and by any folder that links a loader image (the boot
# image build); the objects are compiled once, wherever this is included
# first, and the LOADER_* settings are cached so that every folder sees them.
#
#   loader_image(NAME KERNEL <compressed kernel image> OUTPUT_DIR <dir>
#                [DEPENDS <targets or files>])
#     links the loader with the LZMA-alone stream KERNEL into
#     <dir>/loader.elf (symbols, for inspection) and <dir>/loader.bin (the
#     loader image, raw bytes from the link base to the stream's last byte),
#     as target NAME.
#
#   LOADER_LIB, LOADER_LDSCRIPT, LOADER_LINK_TOOL: the pieces, for links
#   made outside CMake (link-loader.sh LIBLOADER LDSCRIPT KERNEL ELF BIN).
include_guard(GLOBAL)

set(LOADER_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
set(LOADER_BUILD_DIR ${PROJECT_BINARY_DIR}/loader-cross CACHE INTERNAL "")
set(LOADER_LIB ${LOADER_BUILD_DIR}/libloader.a CACHE INTERNAL "")
set(LOADER_LDSCRIPT ${LOADER_BUILD_DIR}/loader.ld CACHE INTERNAL "")
set(LOADER_LINK_TOOL ${LOADER_SOURCE_DIR}/link-loader.sh CACHE INTERNAL "")

find_program(LOADER_CROSS_CC mipsel-linux-gnu-gcc REQUIRED)
find_program(LOADER_CROSS_CXX mipsel-linux-gnu-g++ REQUIRED)
find_program(LOADER_CROSS_AR mipsel-linux-gnu-ar REQUIRED)
find_file(LOADER_LZMADEC_C LzmaDec.c PATHS /usr/include/lzma /usr/include /usr/share/lzma NO_DEFAULT_PATH REQUIRED)
get_filename_component(_dir ${LOADER_LZMADEC_C} DIRECTORY)
set(LOADER_LZMA_INCLUDE ${_dir} CACHE INTERNAL "")
execute_process(COMMAND ${LOADER_CROSS_CC} -print-file-name=include
                OUTPUT_VARIABLE _inc OUTPUT_STRIP_TRAILING_WHITESPACE)

# No C library: the compiler's own freestanding headers, a string.h of ours,
# no hidden calls beyond memcpy and memset, absolute addressing.
set(LOADER_CROSS_FLAGS
  -march=mips32r2 -EL -mno-abicalls -fno-pic -G0 -msoft-float
  -ffreestanding -fno-builtin -nostdlib -nostdinc -isystem ${_inc}
  -I${LOADER_SOURCE_DIR} -I${LOADER_SOURCE_DIR}/freestanding -I${LOADER_LZMA_INCLUDE}
  -O2 -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-tree-loop-distribute-patterns -D_LZMA_PROB32
  CACHE INTERNAL "")
set(LOADER_CROSS_CXXFLAGS -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wall -Wextra -Werror
  CACHE INTERNAL "")

# loader_cross_object(OUT SOURCE) compiles one freestanding object.
function(loader_cross_object out src)
  get_filename_component(base ${src} NAME_WE)
  get_filename_component(ext ${src} LAST_EXT)
  set(obj ${LOADER_BUILD_DIR}/${base}.o)
  if(ext STREQUAL ".cpp")
    set(cmd ${LOADER_CROSS_CXX} ${LOADER_CROSS_FLAGS} ${LOADER_CROSS_CXXFLAGS})
  elseif(ext STREQUAL ".S")
    set(cmd ${LOADER_CROSS_CC} ${LOADER_CROSS_FLAGS} -Wall -Werror)
  else()
    # The decoder is not ours: compiled as it is, its warnings not ours to fix.
    set(cmd ${LOADER_CROSS_CC} ${LOADER_CROSS_FLAGS} -DLzmaDecode=LzmaSdk_LzmaDecode -w)
  endif()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${cmd} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src}
    DEPFILE ${obj}.d
    COMMENT "Compiling ${base} (freestanding mipsel)"
    VERBATIM)
  set(${out} ${obj} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${LOADER_BUILD_DIR})
set(_loader_objs "")
foreach(src startup.S arch.S uart.cpp console.cpp lp_print.cpp lzma_decode.cpp decompress.cpp mem.cpp)
  loader_cross_object(obj ${LOADER_SOURCE_DIR}/${src})
  list(APPEND _loader_objs ${obj})
endforeach()
loader_cross_object(obj ${LOADER_LZMADEC_C})
list(APPEND _loader_objs ${obj})

add_custom_command(OUTPUT ${LOADER_LIB}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${LOADER_LIB}
  COMMAND ${LOADER_CROSS_AR} rcs ${LOADER_LIB} ${_loader_objs}
  DEPENDS ${_loader_objs}
  COMMENT "Archiving the freestanding loader"
  VERBATIM)
add_custom_command(OUTPUT ${LOADER_LDSCRIPT}
  COMMAND ${LOADER_CROSS_CC} -E -P -undef -x assembler-with-cpp -I${LOADER_SOURCE_DIR}
          ${LOADER_SOURCE_DIR}/loader.ld.S -o ${LOADER_LDSCRIPT}
  DEPENDS ${LOADER_SOURCE_DIR}/loader.ld.S ${LOADER_SOURCE_DIR}/layout.h
  VERBATIM)
add_custom_target(loader_cross ALL DEPENDS ${LOADER_LIB} ${LOADER_LDSCRIPT})

function(loader_image name)
  cmake_parse_arguments(A "" "KERNEL;OUTPUT_DIR" "DEPENDS" ${ARGN})
  if(NOT A_KERNEL OR NOT A_OUTPUT_DIR)
    message(FATAL_ERROR "loader_image(${name}): KERNEL and OUTPUT_DIR are required")
  endif()
  set(elf ${A_OUTPUT_DIR}/loader.elf)
  set(bin ${A_OUTPUT_DIR}/loader.bin)
  add_custom_command(OUTPUT ${elf} ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${A_OUTPUT_DIR}
    COMMAND sh ${LOADER_LINK_TOOL} ${LOADER_LIB} ${LOADER_LDSCRIPT} ${A_KERNEL} ${elf} ${bin}
    DEPENDS ${LOADER_LIB} ${LOADER_LDSCRIPT} ${LOADER_LINK_TOOL} ${A_KERNEL} ${A_DEPENDS}
    COMMENT "Linking the loader image ${bin}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${elf} ${bin})
  add_dependencies(${name} loader_cross)
endfunction()
