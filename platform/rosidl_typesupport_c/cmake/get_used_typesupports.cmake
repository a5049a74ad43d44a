# get_used_typesupports(<var> <resource type>)
#
# Sets <var> to the sorted names of the type-support packages that registered the ament
# resource <resource type> ("rosidl_typesupport_c" or "rosidl_typesupport_cpp"). The
# colon-separated CMake or environment variable STATIC_<RESOURCE TYPE> (upper case)
# narrows the choice; each name in it must be available.
function(get_used_typesupports var typesupport_type)
  ament_index_get_resources(_available "${typesupport_type}")
  if(NOT _available)
    message(FATAL_ERROR "No '${typesupport_type}' found")
  endif()
  list(REMOVE_DUPLICATES _available)
  list(SORT _available)

  string(TOUPPER "STATIC_${typesupport_type}" _filter_var)
  set(_filter "")
  if(DEFINED ${_filter_var})
    set(_filter "${${_filter_var}}")
  elseif(NOT "$ENV{${_filter_var}}" STREQUAL "")
    set(_filter "$ENV{${_filter_var}}")
  endif()
  if(NOT _filter STREQUAL "")
    string(REPLACE ":" ";" _filter "${_filter}")
    foreach(_name ${_filter})
      if(NOT _name IN_LIST _available)
        message(FATAL_ERROR
          "${_filter_var} names '${_name}', which is not an available "
          "'${typesupport_type}' (available: ${_available})")
      endif()
    endforeach()
    set(_available ${_filter})
    list(REMOVE_DUPLICATES _available)
    list(SORT _available)
  endif()
  set(${var} ${_available} PARENT_SCOPE)
endfunction()
