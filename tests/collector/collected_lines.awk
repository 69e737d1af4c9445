# SPDX-License-Identifier: MIT
# Checks what a collector wrote against what collector_writer logged: every
# id arrives, from the file of its own channel, and nothing else does; and
# each channel wrote enough for rotation and retention to have deleted files.
#
#   awk -f collected_lines.awk -v processes=P -v threads=T -v lines=L \
#     -v max_size=BYTES -v max_files=N [-v min_rotations=M] [-v file_dir=DIR] \
#     [-v max_repeats=R] FILE
#
# min_rotations: how many times each file must have rotated at least (default
# max_files + 2, so that retention deleted two of them).
# file_dir=DIR: behind its channel each line names the file it came from,
# which must be DIR/brindel_CHANNEL.log.
# max_repeats: how many ids may arrive more than once (default 0); the count
# is printed either way.
{
  line = $0
  if (file_dir != "" && match(line, /^[a-z]+: [^ ]+ /)) {
    tag = substr(line, 1, index(line, ":") - 1)
    file = substr(line, length(tag) + 3, RLENGTH - length(tag) - 3)
    if (file != file_dir "/brindel_" tag ".log" && misfiled++ < 5)
      print "a line of the " tag " file came from " file
    line = tag ":" substr(line, RLENGTH)
  }
  if (match(line, /^(run|security|operation): \[[0-9-]+:[0-9:]+\] \[INFO\] .*\[BRINDEL\] \[id=[0-9]+-[0-9]+-[0-9]+ channel=[a-z]+ [A-Za-z0-9]+\]$/) == 0) {
    if (foreign++ < 5) print "not a line of the writers: " $0
    next
  }
  tag = substr(line, 1, index(line, ":") - 1)
  match(line, /id=[0-9]+-[0-9]+-[0-9]+ channel=[a-z]+/)
  split(substr(line, RSTART, RLENGTH), f, /[= ]/)
  id = f[2]
  if (f[4] != tag && wrong++ < 5) print "id " id " of channel " f[4] " came from the " tag " file"
  seen[id]++
  bytes[tag] += length(line) - length(tag) - 1
}
END {
  if (min_rotations == "") min_rotations = max_files + 2
  for (p = 0; p < processes; p++)
    for (t = 0; t < threads; t++)
      for (n = 0; n < lines; n++) {
        id = p "-" t "-" n
        if (!(id in seen)) {
          if (missing++ < 5) print "missing: " id
        } else if (seen[id] > 1) {
          repeated++
          if (repeated <= 5 && repeated > max_repeats) print "collected " seen[id] " times: " id
        }
      }
  printf "collected %d lines: %d missing, %d more than once, %d from the wrong file, %d foreign%s\n",
    NR, missing, repeated, wrong, foreign, file_dir == "" ? "" : sprintf(", %d naming another file", misfiled)
  if (repeated > max_repeats)
    printf "more than %d ids arrived more than once\n", max_repeats
  for (tag in bytes) {
    # Each file ends at most max_size bytes long, so this many rotations
    # at least, all but max_files of whose files were deleted.
    rotations = int((bytes[tag] - 1) / max_size)
    printf "%s: %d bytes, at least %d rotations\n", tag, bytes[tag], rotations
    if (rotations < min_rotations) few = 1
  }
  if (few) printf "fewer than %d rotations of a file\n", min_rotations
  exit (missing || repeated > max_repeats || wrong || foreign || few || misfiled) ? 1 : 0
}
