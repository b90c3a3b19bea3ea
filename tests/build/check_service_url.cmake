include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ServiceUrlCheck.cmake")
quorila_check_service_url("${URL}")
