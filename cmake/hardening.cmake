# The distribution's hardening for every binary, the app and above all the
# root-run update helper: position-independent executables, read-only
# relocations resolved at start (-z relro -z now), stack protection and the
# C library's checked string and memory functions. _FORTIFY_SOURCE needs an
# optimising build, so Debug builds go without it.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
add_compile_options(-fstack-protector-strong)
add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
                    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>")
add_link_options(LINKER:-z,relro LINKER:-z,now)
