# senlo_grpc_library(NAME PROTOS a.proto ... [DEPS ...]): C++ messages and gRPC stubs generated at
# build time with Debian's protoc and grpc_cpp_plugin. Each file is compiled relative to its own
# directory, so its descriptor is registered under its bare file name; the generated headers are
# included by path from the build root ("agent/proto/x.grpc.pb.h").
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
# Imported targets are seen only below the directory that found them, so each user finds them.
find_program(SENLO_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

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
  target_link_libraries(senlo_${name} PUBLIC gRPC::grpc++ protobuf::libprotobuf ${ARG_DEPS})
  add_library(senlo::${name} ALIAS senlo_${name})
endfunction()
