# Run by cmake --install (cmake/DravinkInstall.cmake): the service unit of
# packaging/dravink.service with its program and documents under the
# installation's prefix in place of /opt/dravink/bin and /usr/share/doc.
file(READ "${DRAVINK_UNIT_SOURCE}" unit)
string(REPLACE "/opt/dravink/bin/" "${CMAKE_INSTALL_PREFIX}/bin/" unit "${unit}")
string(REPLACE "file:///usr/share/doc/dravink/" "file://${CMAKE_INSTALL_PREFIX}/${DRAVINK_DOCDIR}/docs/"
       unit "${unit}")
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/dravink.service")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${unit}")
file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
