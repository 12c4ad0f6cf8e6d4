# Writes what the program reads of the host settings, all from the values host_check.cmake
# checked and derived: the back end's generated/obryn/build_config.hpp (declarations alone),
# build_values.cpp (the values) and build_loopback.hpp, and the page's generated script parts,
# which join the parts of ui/src by their file names (app/shell/CMakeLists.txt).
# Sets OBRYN_PAGE_HOST_PARTS to the page parts' paths.
function(obryn_write_host_files out_dir)
  foreach(file build_config.hpp build_values.cpp build_loopback.hpp)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../core/${file}.in ${out_dir}/obryn/${file} @ONLY)
  endforeach()
  set(page ${out_dir}/page)
  # Before 34-servers.js, which reads it.
  file(CONFIGURE OUTPUT ${page}/34-servers-hosts.js CONTENT [=[
// Written by the build from the file-mirror settings; edit those, not this.

// Place names of the makers' hosts (built-in file mirrors and the API bases on their hosts).
const NET_PLACE = {
@OBRYN_PAGE_NET_PLACES@};
// The object-storage service's public domain, where the third built-in mirror lies; empty when
// this build names none.
const NET_STORAGE_DOMAIN = '@OBRYN_PAGE_STORAGE_DOMAIN@';
]=] @ONLY)
  file(CONFIGURE OUTPUT ${page}/35-gamenet-hosts.js CONTENT [=[
// Written by the build from the game-network settings; edit those, not this.

// Place names of the makers' relay nodes by address.
const GN_PLACE = {
@OBRYN_GN_PAGE_PLACES@};
// The host the publisher check asks for the leaderboard list.
const GN_RELIC_API_HOST = '@OBRYN_GN_PAGE_API_HOST@';
]=] @ONLY)
  file(CONFIGURE OUTPUT ${page}/23-api-bases.js CONTENT [=[
// Written by the build from the community API settings; edit those, not this.

// The built-in community API bases in the back end's order; empty where the page cannot use one.
const API_BASES = Object.freeze([@OBRYN_PAGE_API_BASES@]);
]=] @ONLY)
  set(OBRYN_PAGE_HOST_PARTS ${page}/34-servers-hosts.js ${page}/35-gamenet-hosts.js ${page}/23-api-bases.js
      PARENT_SCOPE)
endfunction()
