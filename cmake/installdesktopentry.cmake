# Runs at install time: writes the desktop entry with the absolute paths of the installed
# launcher and icon, so that the desktop starts it without a PATH lookup.

# A path as one Exec argument (desktop-entry quoting), then escaped as a key value.
function(zem_exec_argument path out)
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${path}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(${out} "\"${quoted}\"" PARENT_SCOPE)
endfunction()

if(IS_ABSOLUTE "${ZEM_INSTALL_BINDIR}")
  set(program "${ZEM_INSTALL_BINDIR}/zemlauncher")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${ZEM_INSTALL_BINDIR}/zemlauncher")
endif()
zem_exec_argument("${program}" ZEM_LAUNCHER_EXEC)
string(REPLACE "\\" "\\\\" ZEM_LAUNCHER_ICON "${CMAKE_INSTALL_PREFIX}/icons/zemlauncher.128.png")

set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ZEM_INSTALL_DATADIR}/applications/zemlauncher12.desktop")
message(STATUS "Installing: ${target}")
configure_file("${ZEM_DESKTOP_ENTRY_TEMPLATE}" "${target}" @ONLY)
