# Installation: both programs, their manual pages, the icons and the desktop
# entry in the usual places, with the copyright and the changelog a Debian
# package must carry; `cpack -G DEB` makes a Debian package of them.
install(TARGETS velmora velmora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A module, not a library others link: no executable bit.
install(TARGETS velmora_preview LIBRARY DESTINATION ${VELMORA_MODULE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# A stripped install (CPack strips, CPACK_STRIP_FILES below) also drops the
# compilers' .comment section, which nothing reads, as Debian's own packages
# do; the build id notes stay.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${CMAKE_INSTALL_BINDIR}/velmora ${CMAKE_INSTALL_BINDIR}/velmora-cli
                    ${VELMORA_MODULE_DIR}/velmora-preview.so)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
                      RESULT_VARIABLE strip_result)
      if(NOT strip_result EQUAL 0)
        message(FATAL_ERROR \"cannot strip the .comment section of \${program}\")
      endif()
    endforeach()
  endif()")
foreach(icon_size 16 32 48)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/velmora_icon_${icon_size}.xpm
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_size}x${icon_size}/apps
          RENAME velmora.xpm)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The package's maintainer, named in its control file and its changelog; a
# package built for others names whoever answers for it.
set(VELMORA_PACKAGE_MAINTAINER "Velmora developers <velmora@example.org>"
    CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")
if(NOT VELMORA_PACKAGE_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "VELMORA_PACKAGE_MAINTAINER must read \"Name <user@host.domain>\"; "
                      "it is \"${VELMORA_PACKAGE_MAINTAINER}\"")
endif()
# The Debian revision: the package's version is the program's, a dash and
# this. A second package of the same program version takes the next number.
set(VELMORA_PACKAGE_REVISION "1" CACHE STRING "Debian revision of the package (its version is VERSION-REVISION)")
if(NOT VELMORA_PACKAGE_REVISION MATCHES "^[0-9][0-9A-Za-z.+~]*$")
  message(FATAL_ERROR "VELMORA_PACKAGE_REVISION must start with a digit and hold only letters, digits, . + ~; "
                      "it is \"${VELMORA_PACKAGE_REVISION}\"")
endif()
set(VELMORA_PACKAGE_VERSION "${PROJECT_VERSION}-${VELMORA_PACKAGE_REVISION}")
# The changelog entry's date and the manual pages' date: the time of this
# configure run, or SOURCE_DATE_EPOCH when it is set (for a reproducible
# package). A changelog names the day and month in English whatever the
# locale, so the names are the project's, not strftime's; one reading of the
# clock gives the whole date.
string(TIMESTAMP package_time "%w;%m;%d;%Y;%H:%M:%S" UTC)
list(GET package_time 0 weekday)
list(GET package_time 1 month)
list(GET package_time 2 day)
list(GET package_time 3 year)
list(GET package_time 4 clock)
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekday_names ${weekday} weekday_name)
math(EXPR month_index "${month} - 1")  # a leading zero is still decimal here
list(GET month_names ${month_index} month_name)
set(VELMORA_PACKAGE_DATE "${weekday_name}, ${day} ${month_name} ${year} ${clock} +0000")
set(VELMORA_MANUAL_DATE "${year}-${month}-${day}")
# What the window's manual says of a newer version, which a packaged build
# leaves to the package manager.
if(VELMORA_PACKAGED)
  set(VELMORA_MANUAL_UPDATES "When another one is out it says so in the status bar; this build belongs to a system
package, whose manager installs the new version.")
else()
  set(VELMORA_MANUAL_UPDATES "When another one is out it offers to download it and put it in the running program's
place.")
endif()

# The manual pages and the changelog go in compressed as Debian wants them:
# gzip -9, without a name or time stamp in the header (-n).
find_program(VELMORA_GZIP gzip REQUIRED)
set(VELMORA_PACKAGE_FILES_DIR ${PROJECT_BINARY_DIR}/package-files)
configure_file(${PROJECT_SOURCE_DIR}/resources/man/velmora.1.in ${VELMORA_PACKAGE_FILES_DIR}/velmora.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/man/velmora-cli.1.in ${VELMORA_PACKAGE_FILES_DIR}/velmora-cli.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${VELMORA_PACKAGE_FILES_DIR}/changelog.Debian @ONLY)
# The copyright file carries the licence text of LICENSE, the one place it is
# written: from "Permission" on, each line indented by one space and each
# empty line a lone " ." (the machine-readable copyright format).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(FIND "${license_text}" "Permission is hereby granted" license_start)
if(license_start LESS 0)
  message(FATAL_ERROR "LICENSE does not hold the Expat (MIT) licence text that the package's copyright file names")
endif()
string(SUBSTRING "${license_text}" ${license_start} -1 license_text)
string(STRIP "${license_text}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " VELMORA_LICENSE_TEXT " ${license_text}")
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/copyright.in ${VELMORA_PACKAGE_FILES_DIR}/copyright @ONLY)
set(velmora_compressed_files)
foreach(file velmora.1 velmora-cli.1 changelog.Debian)
  add_custom_command(OUTPUT ${VELMORA_PACKAGE_FILES_DIR}/${file}.gz
                     COMMAND ${VELMORA_GZIP} -9 -n -k -f ${file}
                     DEPENDS ${VELMORA_PACKAGE_FILES_DIR}/${file}
                     WORKING_DIRECTORY ${VELMORA_PACKAGE_FILES_DIR} VERBATIM)
  list(APPEND velmora_compressed_files ${VELMORA_PACKAGE_FILES_DIR}/${file}.gz)
endforeach()
add_custom_target(velmora_package_files ALL DEPENDS ${velmora_compressed_files})
install(FILES ${VELMORA_PACKAGE_FILES_DIR}/velmora.1.gz ${VELMORA_PACKAGE_FILES_DIR}/velmora-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VELMORA_PACKAGE_FILES_DIR}/copyright ${VELMORA_PACKAGE_FILES_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora)
# The first package of a version closes no bug of Debian's own: it is not
# uploaded there, so lintian's warning about that does not apply.
if(VELMORA_PACKAGE_REVISION STREQUAL "1")
  install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velmora)
endif()

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${VELMORA_PACKAGE_REVISION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "downloads the photos of public photo albums")
# Lines of at most 80 characters (the package managers show them as they
# are); CPack puts a blank line in as " .".
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora lists the albums of a user of a public photo-album site, each
with its photo count and a preview, and downloads every photo of an album
into a folder named after it, a few at a time. Downloads can be queued,
stopped, and finished later: an album folder keeps a record of the photos
saved in it, so that only the missing ones are fetched again.

The package holds the window program (velmora, with a Chinese interface)
and the terminal command (velmora-cli), which lists and downloads albums
without a display. The album site they accept is fixed when they are built.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the library packages, found with dpkg-shlibdeps
set(CPACK_STRIP_FILES ON)
include(CPack)
