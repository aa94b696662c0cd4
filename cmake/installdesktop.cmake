# Run by cmake --install: the desktop entry and its launcher name the programs where this
# installation puts them (the --prefix given to cmake --install counts), then go in place.
set(bindir "${CMAKE_INSTALL_PREFIX}/${ZORVAK_BINDIR}")
set(libexecdir "${CMAKE_INSTALL_PREFIX}/${ZORVAK_LIBEXECDIR}/zorvak")
set(ZORVAK_INSTALLED_PROGRAM "${bindir}/zorvak")
set(ZORVAK_DESKTOP_LAUNCHER "${libexecdir}/zorvak-desktop")
if(ZORVAK_DESKTOP_LAUNCHER MATCHES "[ \t\"'\\\\<>~|&;$*?#()`%]")
  message(FATAL_ERROR "the desktop entry cannot name ${ZORVAK_DESKTOP_LAUNCHER}: choose a prefix without spaces or shell characters")
endif()
# One staging directory per destination, so that installations into two places at once
# never write each other's files.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staging "${ZORVAK_STAGING_DIR}/${destination}")
configure_file("${ZORVAK_SOURCE_DIR}/resources/zorvak-desktop.in" "${staging}/zorvak-desktop" @ONLY)
configure_file("${ZORVAK_SOURCE_DIR}/resources/zorvak.desktop.in" "${staging}/zorvak.desktop" @ONLY)
file(INSTALL "${staging}/zorvak-desktop" DESTINATION "${libexecdir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(INSTALL "${staging}/zorvak.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/${ZORVAK_DATADIR}/applications")
