# senlo_grpc_library(NAME PROTOS a.proto ... [DEPS ...]): C++ messages and gRPC stubs generated at
# build time with Debian's protoc and grpc_cpp_plugin. Each file is compiled relative to its own
# directory, so its descriptor is registered under its bare file name; the generated headers are
# included by path from the build root ("agent/proto/x.grpc.pb.h").
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
# Imported targets are seen only below the directory that found them, so each user finds them.
find_program(SENLO_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

# The RPC runtime every generated library links. By default gRPC, protobuf, abseil and their
# helpers come from their static archives: loading some forty shared objects at start-up costs
# the process several MiB of resident set even in CLI mode, where no RPC ever runs. System
# libraries (OpenSSL, zlib, libc) stay shared.
option(SENLO_STATIC_GRPC "Link the RPC stack from static archives" ON)
if(NOT TARGET senlo_grpc_runtime)
  add_library(senlo_grpc_runtime INTERFACE)
  if(SENLO_STATIC_GRPC)
    find_package(PkgConfig REQUIRED)
    find_package(Threads REQUIRED)
    pkg_check_modules(SENLO_GRPC_PC REQUIRED grpc++ protobuf)
    set(archives)
    set(shared)
    foreach(lib IN LISTS SENLO_GRPC_PC_STATIC_LIBRARIES)
      if(lib MATCHES "^(grpc|gpr|absl_|protobuf|upb|re2|cares|address_sorting)")
        find_library(SENLO_ARCHIVE_${lib} NAMES lib${lib}.a REQUIRED)
        list(APPEND archives ${SENLO_ARCHIVE_${lib}})
      else()
        list(APPEND shared ${lib})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES archives)
    list(REMOVE_DUPLICATES shared)
    target_link_libraries(senlo_grpc_runtime INTERFACE "$<LINK_GROUP:RESCAN,${archives}>" ${shared}
      Threads::Threads)
  else()
    target_link_libraries(senlo_grpc_runtime INTERFACE gRPC::grpc++ protobuf::libprotobuf)
  endif()
endif()

function(senlo_grpc_library name)
  cmake_parse_arguments(ARG "" "" "PROTOS;DEPS" ${ARGN})
  set(srcs)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(stem ${proto} NAME_WE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem})
    add_custom_command(
      OUTPUT ${out}.pb.cc ${out}.pb.h ${out}.grpc.pb.cc ${out}.grpc.pb.h
      COMMAND protobuf::protoc
        -I ${CMAKE_CURRENT_SOURCE_DIR}
        --cpp_out=${CMAKE_CURRENT_BINARY_DIR}
        --grpc_out=${CMAKE_CURRENT_BINARY_DIR}
        --plugin=protoc-gen-grpc=${SENLO_GRPC_CPP_PLUGIN}
        ${CMAKE_CURRENT_SOURCE_DIR}/${proto}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${proto} protobuf::protoc
      COMMENT "Generating C++ from ${proto}"
      VERBATIM)
    list(APPEND srcs ${out}.pb.cc ${out}.grpc.pb.cc)
  endforeach()
  add_library(senlo_${name} STATIC ${srcs})
  target_include_directories(senlo_${name} PUBLIC ${PROJECT_BINARY_DIR})
  # Generated code is not ours to warn about.
  target_compile_options(senlo_${name} PRIVATE -w)
  target_link_libraries(senlo_${name} PUBLIC senlo_grpc_runtime ${ARG_DEPS})
  add_library(senlo::${name} ALIAS senlo_${name})
endfunction()
