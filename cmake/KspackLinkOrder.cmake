# The statically linked kspack command is linked by lld with the functions
# its file commands run placed together at the front of its code, in the
# order of tools/link-order.txt (written by scripts/link-order). The kernel
# maps a program's code pages around each fault in large windows, so code
# that a run touches but that lies spread over the whole program costs
# resident memory for all of it; gathered, a zip of a 1 MB file maps about
# a third of the program's code instead of all of it. Every object is built
# with a section per function so that lld can move single functions and
# leave the cold ones of the same file behind. Without lld the command is
# linked in the usual order: it works the same, with more pages mapped.
set(KSPACK_LINK_ORDER_FILE ${PROJECT_SOURCE_DIR}/tools/link-order.txt)
set(KSPACK_LINK_ORDERED OFF)
if(KSPACK_BUILD_TOOLS AND KSPACK_STATIC_COMMAND AND NOT WIN32 AND NOT KSPACK_SANITIZE
   AND NOT KSPACK_COVERAGE AND NOT KSPACK_ODR_CHECK AND NOT KSPACK_FUZZ)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld;LINKER:--symbol-ordering-file=${KSPACK_LINK_ORDER_FILE}"
                    KSPACK_HAVE_LLD_ORDERING)
  if(KSPACK_HAVE_LLD_ORDERING)
    set(KSPACK_LINK_ORDERED ON)
    add_compile_options(-ffunction-sections)
  endif()
endif()

# Links target in the order of the list when the build does.
function(kspack_link_in_order target)
  if(NOT KSPACK_LINK_ORDERED)
    return()
  endif()
  target_link_options(${target} PRIVATE -fuse-ld=lld
                      "LINKER:--symbol-ordering-file=${KSPACK_LINK_ORDER_FILE}"
                      "LINKER:--no-warn-symbol-ordering")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KSPACK_LINK_ORDER_FILE})
endfunction()
