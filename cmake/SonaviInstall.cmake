# `cmake --install build --prefix P`: the programs in P/bin, the program's
# own data (skins, the default engine file) in P/share/sonavi/ and its
# plug-ins in P/lib/sonavi/Plugins/ (machine code stays out of share/),
# where an installed sonavi looks when they are not beside it, the demo
# site's songs in P/share/sonavi-demo/, and the desktop entry, icon and
# metainfo where desktops look for them.
include(GNUInstallDirs)

install(TARGETS sonavi sonavi-tool sonavi-demo-site RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(SONAVI_DATA_DIR ${CMAKE_INSTALL_DATADIR}/sonavi)
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/Skins DESTINATION ${SONAVI_DATA_DIR})
# As a target, so that packaging strips it like the programs.
install(TARGETS vis_avs LIBRARY DESTINATION lib/sonavi/Plugins)
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/sonavi-demo DESTINATION ${CMAKE_INSTALL_DATADIR})

# The engine file of the demo site on its default address: a user without
# an engine file gets a copy at the first start.
set(SONAVI_DEFAULT_ENGINE ${CMAKE_BINARY_DIR}/share/sonavi/Engines/songtaste.xml)
add_custom_command(
  OUTPUT ${SONAVI_DEFAULT_ENGINE}
  COMMAND sonavi-demo-site --port 8930 --write-engine ${SONAVI_DEFAULT_ENGINE} --write-engine-only
  DEPENDS sonavi-demo-site
  COMMENT "Default engine file"
  VERBATIM)
add_custom_target(sonavi_default_engine ALL DEPENDS ${SONAVI_DEFAULT_ENGINE})
install(FILES ${SONAVI_DEFAULT_ENGINE} DESTINATION ${SONAVI_DATA_DIR}/Engines)

set(SONAVI_DIST ${CMAKE_SOURCE_DIR}/dist/linux)
configure_file(${SONAVI_DIST}/sonavi.metainfo.xml.in ${CMAKE_BINARY_DIR}/dist/sonavi.metainfo.xml @ONLY)
install(FILES ${SONAVI_DIST}/sonavi.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${SONAVI_DIST}/sonavi.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_BINARY_DIR}/dist/sonavi.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages, compressed as Debian wants them (man reads either).
set(SONAVI_MAN_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
set(SONAVI_MAN_PAGES)
foreach(page sonavi sonavi-tool sonavi-demo-site)
  configure_file(${SONAVI_DIST}/man/${page}.1.in ${CMAKE_BINARY_DIR}/dist/man/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/dist/man/${page}.1.gz
    COMMAND gzip -n -9 -f -k ${CMAKE_BINARY_DIR}/dist/man/${page}.1
    DEPENDS ${CMAKE_BINARY_DIR}/dist/man/${page}.1
    VERBATIM)
  list(APPEND SONAVI_MAN_PAGES ${CMAKE_BINARY_DIR}/dist/man/${page}.1.gz)
endforeach()
add_custom_target(sonavi_man_pages ALL DEPENDS ${SONAVI_MAN_PAGES})
install(FILES ${SONAVI_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
