# Bundle information shared by every program of the suite.
set(TESSRA_APP_IDENTIFIER_PREFIX "K4T9WQ2ZRM." CACHE STRING
    "The team identifier and dot that the suite's app groups and keychain groups begin with")
