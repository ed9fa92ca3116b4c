# Installation (executables, menu entry, icons, AppStream metainfo) and the .deb.
include(GNUInstallDirs)

set(ORIBEL_APP_ID org.oribel.Oribel)
set(ORIBEL_RELEASE_DATE 2026-12-15)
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oribel)
set(CPACK_PACKAGE_VENDOR "Oribel")
set(CPACK_PACKAGE_CONTACT "Oribel <oribel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Members, fees and accounts of a mosque association")
set(CPACK_PACKAGE_DESCRIPTION
  "Desktop program (Arabic, right to left) with which the staff of a small association\nthat runs a mosque keep members, monthly fees, balances, donations, supports,\nexpenses, yearly balances and Arabic PDF reports.")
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
