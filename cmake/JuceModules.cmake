# Compiles the framework's modules into one static library.
#
# The framework's own CMake helpers and juceaide come in a package built for a
# newer C library than this system's, so the modules are compiled here directly
# from their sources. Every target that links `juce_modules` gets the same
# configuration defines, so headers and objects always agree.

set(JUCE_MODULES_DIR "${CMAKE_SOURCE_DIR}/third_party/juce/modules" CACHE PATH "Folder holding the framework's modules")

if(NOT EXISTS "${JUCE_MODULES_DIR}/juce_core/juce_core.h")
  message(FATAL_ERROR "The framework is missing at ${JUCE_MODULES_DIR}: run scripts/setup.sh first")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
  alsa jack freetype2 fontconfig gtk+-3.0 webkit2gtk-4.1 libpng libjpeg zlib)
find_package(Threads REQUIRED)

# Modules in dependency order; `zq7_juce_library` compiles a subset of them.
set(ZQ7_JUCE_APP_MODULES
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
  juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors
  juce_audio_utils juce_dsp)

# Sources of one module: its .cpp (and the extra translation units some modules split off).
function(zq7_juce_module_sources out module)
  set(dir "${JUCE_MODULES_DIR}/${module}")
  set(srcs "${dir}/${module}.cpp")
  if(module STREQUAL "juce_core")
    list(APPEND srcs "${dir}/juce_core_CompilationTime.cpp")
  elseif(module STREQUAL "juce_graphics")
    list(APPEND srcs "${dir}/juce_graphics_Harfbuzz.cpp" "${dir}/juce_graphics_Sheenbidi.c")
  elseif(module STREQUAL "juce_audio_processors")
    list(APPEND srcs "${dir}/juce_audio_processors_ara.cpp" "${dir}/juce_audio_processors_lv2_libs.cpp")
  endif()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# zq7_juce_library(NAME MODULES <modules...> DEFINES <extra defines...> [PIC])
function(zq7_juce_library name)
  cmake_parse_arguments(ARG "PIC" "" "MODULES;DEFINES" ${ARGN})
  set(srcs)
  set(module_defines)
  foreach(m IN LISTS ARG_MODULES)
    zq7_juce_module_sources(s ${m})
    list(APPEND srcs ${s})
    list(APPEND module_defines JUCE_MODULE_AVAILABLE_${m}=1)
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} SYSTEM PUBLIC
    "${JUCE_MODULES_DIR}"
    "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
  target_compile_definitions(${name} PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_ARA=0
    $<IF:$<PLATFORM_ID:Darwin>,JUCE_PLUGINHOST_AU=1,JUCE_PLUGINHOST_AU=0>
    JUCE_ALSA=1
    JUCE_JACK=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    $<IF:$<CONFIG:Debug>,DEBUG=1,NDEBUG=1>
    ${module_defines}
    ${ARG_DEFINES})
  # The framework's sources are not ours to warn about.
  target_compile_options(${name} PRIVATE -w)
  if(ARG_PIC)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_link_libraries(${name} PUBLIC PkgConfig::JUCE_SYSTEM_LIBS Threads::Threads ${CMAKE_DL_LIBS} rt)
endfunction()
