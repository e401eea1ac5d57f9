# SPDX-License-Identifier: MIT
# Read by cpack before it makes a package. Every time the package holds (its
# files', its members', the archives') is SOURCE_DATE_EPOCH, which cpack
# honours; unless the caller sets it, it is the time of the last commit of
# the source tree, so that two packages of one commit are the same bytes
# whenever and wherever they are made. A source tree that is no git
# checkout (a release tarball) takes the date of its newest CHANGELOG.md
# entry, midnight UTC.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "${CPACK_VELTRASK_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE git_failed)
  if(NOT git_failed AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  else()
    file(STRINGS "${CPACK_VELTRASK_SOURCE_DIR}/CHANGELOG.md" newest
         REGEX "^## [^ ]+ \\([0-9]+-[0-9]+-[0-9]+\\)$" LIMIT_COUNT 1)
    if(NOT newest MATCHES "\\(([0-9]+-[0-9]+-[0-9]+)\\)")
      message(FATAL_ERROR "no git history and no dated entry in CHANGELOG.md: "
                          "set SOURCE_DATE_EPOCH to the time the package is to carry")
    endif()
    # The seconds of that day since 1970 (string(TIMESTAMP) knows only now).
    string(REPLACE "-" ";" ymd "${CMAKE_MATCH_1}")
    list(GET ymd 0 y)
    list(GET ymd 1 m)
    list(GET ymd 2 d)
    math(EXPR m "${m} + 0")
    math(EXPR d "${d} + 0")
    # Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
    if(m LESS_EQUAL 2)
      math(EXPR y "${y} - 1")
      math(EXPR m "${m} + 12")
    endif()
    math(EXPR days "365 * ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + (153 * (${m} - 3) + 2) / 5 + ${d} - 1 - 719468")
    math(EXPR seconds "${days} * 86400")
    set(ENV{SOURCE_DATE_EPOCH} "${seconds}")
  endif()
endif()
