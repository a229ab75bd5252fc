# The slowest tests start first. On a fresh tree ctest knows no test's time
# and starts the tests in the order they are defined, so one of these could
# start last and end the run alone. A cost is about its seconds under
# AddressSanitizer. A tree that does not build a test passes over its cost;
# ./test.sh fails when a name here is no test of its AddressSanitizer tree,
# which builds them all (a renamed test would lose its cost unseen). A
# parameterised test's name ends in its parameter as GoogleTest prints it.
set_tests_properties(LookWindow.EveryThemeDrawsItsWidgetsOnItsBackground
  Configure.EachOptionAUserGivesConfiguresOrSaysWhyNot
  SsdpThread.ATvsBurstsAreAnsweredWhileOthersSearch
  PROPERTIES COST 40)
set_tests_properties(
  "Themes/RemoteWindowThemes.ConnectFromTheListUseTheRemoteAndLookAtEveryPage/System  # GetParam() = System"
  "Themes/RemoteWindowThemes.ConnectFromTheListUseTheRemoteAndLookAtEveryPage/Ocean  # GetParam() = Ocean"
  "Themes/RemoteWindowThemes.ConnectFromTheListUseTheRemoteAndLookAtEveryPage/Aurora  # GetParam() = Aurora"
  "Themes/RemoteWindowLook.EdgesFieldsAndLinesWhereTheyBelong/System  # GetParam() = System"
  "Themes/RemoteWindowLook.EdgesFieldsAndLinesWhereTheyBelong/Aurora  # GetParam() = Aurora"
  CommandLine.ArgumentsSavedTvAndRepliesGiveExitCodeOutputAndRequests
  ImageDecode.CostlyPicturesOfEveryFormatStopAtTheBudget
  ImageDecode.EveryDecoderStopsWithinASmallStepOfASpentBudget
  PROPERTIES COST 18)
set_tests_properties(
  CommandLine.EveryKeyNameAndAliasInAnyLetterCase
  Program.HiddenWithoutATrayOpensTheWindow
  SavedTvWindow.LatinOneRoutinesShowAndAnEditKeepsThemAll
  CommandLineLimit.ATricklingTvIsGivenUpOnAtTheExchangeLimit
  PROPERTIES COST 12)
set_tests_properties(
  Program.HiddenWaitsForATrayThatComesLate
  Program.OpensAtItsFirstSizeAndClosingEndsIt
  RemoteWindowX.AMenuOpenedByOneClickIsDrawnWithoutMovingThePointer
  SavedTvWindow.SettingsFolderThatIsALinkIsUsedThroughIt
  PROPERTIES COST 8)
