# Run by cmake --install: writes the applications-menu entry with its Exec naming the executable where this
# install puts it. The prefix is the one given to the install (--prefix ~/.local for one user), which
# need not be the one the build was configured with.
#   VELMORA_DESKTOP_TEMPLATE  the entry's template
#   VELMORA_DESKTOP_STAGED    where the filled-in entry is written before it is installed
#   VELMORA_BINDIR            the executable's folder, relative to the prefix or absolute
#   VELMORA_DATADIR           the data folder, relative to the prefix or absolute

foreach(folder BINDIR DATADIR)
  if(IS_ABSOLUTE "${VELMORA_${folder}}")
    set(${folder} "${VELMORA_${folder}}")
  else()
    set(${folder} "${CMAKE_INSTALL_PREFIX}/${VELMORA_${folder}}")
  endif()
endforeach()
set(executable "${BINDIR}/VelmoraCapture")

# The Desktop Entry rules: a path with a reserved character goes in double quotes, with " ` $ \ escaped
# inside them, and as a string value every \ is doubled again; % stands for a field code unless doubled.
set(VELMORA_INSTALLED_EXECUTABLE "${executable}")
if(executable MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${executable}")
  set(VELMORA_INSTALLED_EXECUTABLE "\"${quoted}\"")
endif()
string(REPLACE "\\" "\\\\" VELMORA_INSTALLED_EXECUTABLE "${VELMORA_INSTALLED_EXECUTABLE}")
string(REPLACE "%" "%%" VELMORA_INSTALLED_EXECUTABLE "${VELMORA_INSTALLED_EXECUTABLE}")

configure_file("${VELMORA_DESKTOP_TEMPLATE}" "${VELMORA_DESKTOP_STAGED}" @ONLY)
file(INSTALL DESTINATION "${DATADIR}/applications" TYPE FILE FILES "${VELMORA_DESKTOP_STAGED}")
