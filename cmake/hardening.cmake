# SPDX-License-Identifier: MIT
# The distribution's hardening flags, taken from dpkg-buildflags as Debian's
# own packages get them: fortified functions, a stack protector, relocations
# made read-only and bound at start-up, and a position-independent program.
# Asking dpkg-buildflags keeps the flags in step with the distribution.
option(GRIBJOIN_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" OFF)

if(GRIBJOIN_HARDENING)
    find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE dpkg_${kind}
            OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    # The build type's own optimisation level comes later on the command line
    # and so still wins over dpkg's -O2.
    string(APPEND CMAKE_CXX_FLAGS " ${dpkg_CPPFLAGS} ${dpkg_CXXFLAGS}")
    string(APPEND CMAKE_EXE_LINKER_FLAGS " ${dpkg_LDFLAGS}")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${dpkg_LDFLAGS}")
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    include(CheckPIESupported)
    check_pie_supported()
endif()
