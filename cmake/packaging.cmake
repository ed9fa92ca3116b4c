# Installation (executables, menu entry, icons, AppStream metainfo) and the .deb.
include(GNUInstallDirs)

set(ORIBEL_APP_ID org.oribel.Oribel)
set(ORIBEL_RELEASE_DATE 2026-12-15)
set(ORIBEL_RELEASE_DATE_RFC2822 "Tue, 15 Dec 2026 12:00:00 +0000")
# Who answers for the package; an association building its own sets its address.
set(ORIBEL_MAINTAINER "Oribel developers <maintainers@oribel.example.org>" CACHE STRING
  "Maintainer of the Debian package (Name <address>)")
set(packaging_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(desktop_dir ${CMAKE_CURRENT_SOURCE_DIR}/assets/desktop)

install(TARGETS oribel oribel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${desktop_dir}/${ORIBEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${desktop_dir}/${ORIBEL_APP_ID}.metainfo.xml.in
  ${CMAKE_CURRENT_BINARY_DIR}/${ORIBEL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${ORIBEL_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/assets/icons/hicolor
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# The fonts and icons are compiled into the program; their licences travel with it.
install(FILES
  ${CMAKE_CURRENT_SOURCE_DIR}/assets/fonts/OFL-Cairo.txt
  ${CMAKE_CURRENT_SOURCE_DIR}/assets/fonts/OFL-IBMPlexSansArabic.txt
  ${CMAKE_CURRENT_SOURCE_DIR}/assets/icons/LICENSE-MaterialIcons.txt
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/oribel)

# --- made at build time from the programs themselves: manual pages and completion ---
find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip REQUIRED)
set(generated_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${generated_dir})
set(generated_files "")
if(HELP2MAN_PROGRAM)
  foreach(program oribel oribel-cli)
    set(page ${generated_dir}/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
        ${HELP2MAN_PROGRAM} --no-info --section=1 --source=Oribel
        --include=${packaging_dir}/man/${program}.h2m --include=${packaging_dir}/man/common.h2m
        --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${GZIP_PROGRAM} -9nf ${page}
      DEPENDS ${program} ${packaging_dir}/man/${program}.h2m ${packaging_dir}/man/common.h2m
      COMMENT "Manual page of ${program}" VERBATIM)
    list(APPEND generated_files ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
else()
  message(WARNING "help2man not found: no manual pages (scripts/install-deps installs it)")
endif()

set(completion ${generated_dir}/oribel-cli)
add_custom_command(OUTPUT ${completion}
  COMMAND ${packaging_dir}/make-completion.sh $<TARGET_FILE:oribel-cli> ${completion}
  DEPENDS oribel-cli ${packaging_dir}/make-completion.sh
  COMMENT "Bash completion of oribel-cli" VERBATIM)
list(APPEND generated_files ${completion})
install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

configure_file(${packaging_dir}/changelog.in ${generated_dir}/changelog @ONLY)
add_custom_command(OUTPUT ${generated_dir}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nkf ${generated_dir}/changelog
  DEPENDS ${generated_dir}/changelog VERBATIM)
list(APPEND generated_files ${generated_dir}/changelog.gz)
configure_file(${packaging_dir}/copyright.in ${generated_dir}/copyright @ONLY)
install(FILES ${generated_dir}/changelog.gz ${generated_dir}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/oribel)

add_custom_target(oribel_packaging_files ALL DEPENDS ${generated_files})

# The jobs' timers, run by the user's systemd (see the manual page of oribel-cli).
install(FILES ${packaging_dir}/systemd/oribel-notify.timer ${packaging_dir}/systemd/oribel-deduct.timer
  DESTINATION lib/systemd/user)
# The services name the program where this installation puts it (/usr/bin in the package).
install(CODE "
  foreach(service oribel-notify.service oribel-deduct.service)
    set(ORIBEL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(${packaging_dir}/systemd/\${service}.in
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/\${service}\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/\${service}\")
  endforeach()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oribel)
set(CPACK_PACKAGE_VENDOR "Oribel")
set(CPACK_PACKAGE_CONTACT "${ORIBEL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Members, fees and accounts of a mosque association")
# Each line of the long description stays within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "Desktop program (Arabic, right to left) with which the staff of a small\nassociation that runs a mosque keep members, monthly fees, balances,\ndonations, supports, expenses, yearly balances and Arabic PDF reports.\nA command-line tool and systemd user timers run the monthly deduction and\nthe scheduled push notifications without a window.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY oribel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Shared libraries come from dpkg-shlibdeps (runtime packages only); Qt loads the
# window-system plugins at run time, which no linker dependency reveals.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
include(CPack)
