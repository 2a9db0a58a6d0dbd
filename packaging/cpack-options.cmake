# Read by cpack when it builds the package. The packaging test packs a large
# sanitized test build only to look inside it, and asks for a quick
# compression through MURLANE_PACKAGE_COMPRESSION ("gzip", "none").
if(DEFINED ENV{MURLANE_PACKAGE_COMPRESSION})
    set(CPACK_DEBIAN_COMPRESSION_TYPE $ENV{MURLANE_PACKAGE_COMPRESSION})
endif()
