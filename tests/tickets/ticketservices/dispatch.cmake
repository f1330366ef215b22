# The sequence tests register the facades and the handler themselves: the
# registration-file tests need a root without them.
qv_test(qvliTickets_dispatch_test UNITY
  SOURCES registry_test.cpp regfiles_test.cpp run_test.cpp resolve_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/qvliTickets/ticket_fixture.cpp
  LIBS qvidl_TicketInterfaces qvidl_XmlInterfaces
  MODULES qvxml qvliTickets
  DEPENDS qvliZivXml qvtestDispatchHandler
  TIMEOUT 300)
# Each defines the constant registry_test.cpp defines.
set_source_files_properties(run_test.cpp resolve_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(qvliTickets_dispatch_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/qvliTickets)
# The handler fixture: a component library like any other.
qv_component(qvtestDispatchHandler SOURCES handler/TestHandler.cpp LIBS qvidl_TicketInterfaces)
