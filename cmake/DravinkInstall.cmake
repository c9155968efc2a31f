# What cmake --install puts under the prefix beside the programs (bin/, from
# each program's folder): the documentation and the example files laid out
# as in the repository, so that every link between them works, and the
# service unit.
#
#   share/doc/dravink/README.md, docs/*.md   the user documentation
#   share/doc/dravink/examples/              the sample INI, mapping and settings
#                                            files and the Modbus simulator
#   lib/systemd/system/dravink.service       the unit, started from this prefix's bin/
#
# scripts/package.sh takes bin/ of an installation only and lays out its
# packages' other files itself.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md")
install(FILES ${PROJECT_SOURCE_DIR}/examples/config.csv ${PROJECT_SOURCE_DIR}/examples/dravink.ini
              ${PROJECT_SOURCE_DIR}/examples/settings.example
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/simulator.py
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The unit names its program and documents by path: written at install time,
# when the prefix (--prefix may change it) is known.
install(CODE "set(DRAVINK_UNIT_SOURCE \"${PROJECT_SOURCE_DIR}/packaging/dravink.service\")
set(DRAVINK_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_unit.cmake)
