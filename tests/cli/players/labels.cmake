# labels.cmake - read by ctest after the players test's discovered tests.
set_tests_properties(${cli_players_test_TESTS} PROPERTIES LABELS "cli;players;browser;nosan")
