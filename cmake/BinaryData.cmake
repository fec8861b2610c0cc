# zq7_binary_data(TARGET NAMESPACE FILES...): a static library holding the files
# as the embedded-resource namespace NAMESPACE (header "<NAMESPACE>.h").
function(zq7_binary_data target ns)
  set(files ${ARGN})
  set(outdir "${CMAKE_BINARY_DIR}/generated/${ns}")
  add_custom_command(
    OUTPUT "${outdir}/${ns}.h" "${outdir}/${ns}.cpp"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${outdir}"
    COMMAND BinaryDataGen ${ns} "${outdir}/${ns}.h" "${outdir}/${ns}.cpp" ${files}
    DEPENDS BinaryDataGen ${files}
    COMMENT "Embedding ${ns}"
    VERBATIM)
  add_library(${target} STATIC "${outdir}/${ns}.cpp" "${outdir}/${ns}.h")
  target_include_directories(${target} PUBLIC "${outdir}")
endfunction()
