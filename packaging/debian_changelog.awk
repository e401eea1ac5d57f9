# SPDX-License-Identifier: MIT
# Writes CHANGELOG.md as a Debian changelog, the form that Debian's tools
# read from /usr/share/doc/veltrask/changelog.gz:
#
#   awk -v package=veltrask -v version=VERSION -v maintainer='NAME <ADDRESS>' \
#       -v output=FILE -f debian_changelog.awk CHANGELOG.md
#
# Each "## VERSION (YYYY-MM-DD)" heading starts an entry, each "- " line an
# item, and a line indented by two blanks goes on with the item above it.
# Anything before the first heading is the file's own introduction and is
# left out. Anything else, a line too wide for a changelog, or a newest
# entry that is not for VERSION (the version being built) ends the run with
# status 1 and the line named, so that the build fails.

function fail(why) {
  printf "%s:%d: %s\n", FILENAME, FNR, why > "/dev/stderr"
  failed = 1
  exit 1
}

# The day of the week of a date, 0 for Sunday (Sakamoto's method).
function weekday(y, m, d,    offsets) {
  split("0 3 2 5 0 3 5 1 4 6 2 4", offsets, " ")
  if (m < 3)
    y -= 1
  return (y + int(y / 4) - int(y / 100) + int(y / 400) + offsets[m] + d) % 7
}

function close_entry() {
  if (version == "")
    return
  if (items == 0)
    fail("the entry for " version " has no item")
  printf "\n -- %s  %s\n", maintainer, date > output
  version = ""
}

BEGIN {
  expected = version
  version = ""
  split("Sun Mon Tue Wed Thu Fri Sat", day_names, " ")
  split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", month_names, " ")
  entries = 0
}

/^## / {
  close_entry()
  if (!match($0, /^## [0-9][0-9.]* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/))
    fail("a heading is \"## VERSION (YYYY-MM-DD)\"")
  split($0, words, " ")
  version = words[2]
  if (entries == 0 && version != expected)
    fail("the newest entry is for " version ", and this is " expected)
  split(substr(words[3], 2, 10), ymd, "-")
  y = ymd[1] + 0
  m = ymd[2] + 0
  d = ymd[3] + 0
  if (m < 1 || m > 12 || d < 1 || d > 31)
    fail("no such date")
  date = sprintf("%s, %02d %s %04d 00:00:00 +0000", day_names[weekday(y, m, d) + 1], d,
                 month_names[m], y)
  if (entries > 0)
    printf "\n" > output
  printf "%s (%s) unstable; urgency=medium\n\n", package, version > output
  entries += 1
  items = 0
  next
}

version == "" {
  next
}

/^$/ {
  next
}

length($0) > 76 {
  fail("a line of an entry is at most 76 characters wide")
}

/^- / {
  printf "  * %s\n", substr($0, 3) > output
  items += 1
  next
}

/^  [^ ]/ {
  if (items == 0)
    fail("an indented line goes on with an item")
  printf "    %s\n", substr($0, 3) > output
  next
}

{
  fail("a line of an entry is an item (\"- \") or goes on with one (two blanks)")
}

END {
  if (failed)
    exit 1
  close_entry()
  if (entries == 0) {
    printf "%s: no entry (\"## VERSION (YYYY-MM-DD)\")\n", FILENAME > "/dev/stderr"
    exit 1
  }
}
