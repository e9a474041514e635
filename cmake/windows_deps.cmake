# Dependencies of the Windows build. Boost.Beast/Asio, nlohmann/json and fmt are header-only: Debian's
# headers are reached through a folder that holds only them, because /usr/include itself carries Linux's
# C library headers, which must never shadow MinGW's.
set(VT_THIRD_PARTY_INCLUDE ${PROJECT_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${VT_THIRD_PARTY_INCLUDE})
foreach(dir boost nlohmann fmt)
  if(NOT EXISTS ${VT_THIRD_PARTY_INCLUDE}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${VT_THIRD_PARTY_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()

# Windows 10 API level, wide-character Win32 calls, and windows.h without min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

add_library(vt_boost INTERFACE)
target_include_directories(vt_boost SYSTEM INTERFACE ${VT_THIRD_PARTY_INCLUDE})
target_link_libraries(vt_boost INTERFACE ws2_32 mswsock)
add_library(Boost::boost ALIAS vt_boost)

add_library(vt_nlohmann_json INTERFACE)
target_include_directories(vt_nlohmann_json SYSTEM INTERFACE ${VT_THIRD_PARTY_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS vt_nlohmann_json)

add_library(vt_fmt INTERFACE)
target_include_directories(vt_fmt SYSTEM INTERFACE ${VT_THIRD_PARTY_INCLUDE})
target_compile_definitions(vt_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS vt_fmt)

find_package(Threads REQUIRED)
