# SPDX-License-Identifier: MIT
# Read by cpack before it builds a package. Without dpkg-shlibdeps, CPack
# quietly leaves the library dependencies out of a Debian package, and the
# package then installs on systems that cannot run the program.
if(CPACK_GENERATOR STREQUAL "DEB")
    find_program(GRIBJOIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(NOT GRIBJOIN_DPKG_SHLIBDEPS)
        message(FATAL_ERROR "dpkg-shlibdeps was not found (Debian package dpkg-dev): "
                            "it computes the package's dependencies")
    endif()
endif()

# The package's file times: the changelog's newest entry (cmake/packaging.cmake).
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_GRIBJOIN_SOURCE_DATE_EPOCH}")
endif()
