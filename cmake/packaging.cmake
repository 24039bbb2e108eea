# SPDX-License-Identifier: MIT
# What a package holds besides the program: the manual page, the licence in
# Debian's machine-readable form and the Debian changelog (also installed by
# `cmake --install`), then CPack's settings for the Debian package.

# ---- Manual page, copyright and changelog ------------------------------------

# The changelog's newest entry names the version being built; a release that
# forgot its entry would ship a package whose changelog says otherwise.
file(STRINGS packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${GRIBJOIN_FILE_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog: the newest entry must be for version "
                        "${PROJECT_VERSION}, not: ${changelog_head}")
endif()

find_program(GZIP gzip REQUIRED)
# gzip -9n: the strongest compression, without the time or the file name, so
# the same sources give the same package bytes.
function(gribjoin_gzip source output)
    add_custom_command(
        OUTPUT ${output}
        COMMAND sh -c "\"$1\" -9nc \"$2\" >\"$3\"" gzip ${GZIP} ${source} ${output}
        DEPENDS ${source}
        VERBATIM)
endfunction()

set(doc_build_dir ${PROJECT_BINARY_DIR}/doc)
configure_file(doc/gribjoin.1.in ${doc_build_dir}/${GRIBJOIN_FILE_NAME}.1 @ONLY)
gribjoin_gzip(${doc_build_dir}/${GRIBJOIN_FILE_NAME}.1 ${doc_build_dir}/${GRIBJOIN_FILE_NAME}.1.gz)
gribjoin_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${doc_build_dir}/changelog.gz)
add_custom_target(gribjoin_documentation ALL DEPENDS ${doc_build_dir}/${GRIBJOIN_FILE_NAME}.1.gz
                                                     ${doc_build_dir}/changelog.gz)

install(FILES ${doc_build_dir}/${GRIBJOIN_FILE_NAME}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# A package built from this source is native: Debian names its changelog
# changelog.gz.
install(FILES packaging/copyright ${doc_build_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The help page's entry for doc-base, Debian's catalogue of documentation. It
# names the page by its absolute path, known only when installing: it is
# written then, under the prefix actually installed to.
install(
    CODE "set(GRIBJOIN_FILE_NAME \"${GRIBJOIN_FILE_NAME}\")
set(GRIBJOIN_DEVELOPER \"${GRIBJOIN_DEVELOPER}\")
set(GRIBJOIN_INSTALLED_HELP_PAGE
    \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/${GRIBJOIN_FILE_NAME}.html\")
configure_file(\"${PROJECT_SOURCE_DIR}/packaging/doc-base.in\"
               \"${doc_build_dir}/doc-base/${GRIBJOIN_FILE_NAME}\" @ONLY)
file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc-base\"
     TYPE FILE FILES \"${doc_build_dir}/doc-base/${GRIBJOIN_FILE_NAME}\")")

# ---- Debian package ----------------------------------------------------------

# Reproducible: the package's file times are the time of the changelog's
# newest entry (SOURCE_DATE_EPOCH, which cpack honours), so two builds of one
# commit give the same bytes. cpack sets it from here (packaging/cpack-checks.cmake)
# unless the caller has set it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS packaging/changelog changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${changelog_trailer}")
execute_process(
    COMMAND date --utc "--date=${changelog_date}" +%s
    OUTPUT_VARIABLE CPACK_GRIBJOIN_SOURCE_DATE_EPOCH
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# Installed into a staging folder through DESTDIR, under the prefix the
# package installs to, so what is written at install time names the real paths.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
# The staging folder's permissions do not follow the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_NAME "${GRIBJOIN_FILE_NAME}")
set(CPACK_PACKAGE_VENDOR "${GRIBJOIN_DEVELOPER}")
set(CPACK_PACKAGE_CONTACT "${GRIBJOIN_DEVELOPER} <gribjoin@example.invalid>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "GribJoin is a small desktop program that joins several GRIB files (gridded
weather data) into one file. The sources are picked in a file dialog, plain
(.grb) or compressed with bzip2 (.grb.bz2), and written into the destination
one after another, byte for byte, in the order picked. A compressed source is
first expanded into a plain file beside it. Nothing inside the GRIB messages
is read or changed.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
# The libraries come from dpkg-shlibdeps; the font is the one the dialog is
# laid out for, and without it the hint text is cut short.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
# Qt's Wayland platform, so the program runs on a Wayland desktop without
# X11; the desktop's opener for F1's help page.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, xdg-utils")
# Refuses to make a package whose library dependencies would be missing.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/cpack-checks.cmake")
include(CPack)
