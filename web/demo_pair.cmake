# Writes SITE/demo-first.png and SITE/demo-second.png, the pair of pictures
# `fourpeel demo` peels, from the program itself: the first and the last
# frame of its contact sheet (twelve frames of 480x270 from progress 0 to 1,
# four to a row, 8 pixels apart) are the two pictures as they are.
#   cmake -DCLI=.../fourpeel -DWORK=dir -DSITE=dir -P demo_pair.cmake
find_program(FFMPEG ffmpeg REQUIRED)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CLI} demo -q -o ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fourpeel demo failed (${status})")
endif()
set(w 480)
set(h 270)
set(gap 8)
math(EXPR last_x "${gap} + 3 * (${w} + ${gap})")
math(EXPR last_y "${gap} + 2 * (${h} + ${gap})")
# A sheet of another size has another layout: stop rather than cut wrong pictures.
math(EXPR sheet_w "4 * ${w} + 5 * ${gap}")
math(EXPR sheet_h "3 * ${h} + 4 * ${gap}")
find_program(FFPROBE ffprobe REQUIRED)
execute_process(COMMAND ${FFPROBE} -v error -select_streams v:0 -show_entries stream=width,height
    -of csv=p=0:s=x ${WORK}/demo-sheet.png OUTPUT_VARIABLE size OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT size STREQUAL "${sheet_w}x${sheet_h}")
  message(FATAL_ERROR "the demo sheet is ${size}, not ${sheet_w}x${sheet_h}: its layout changed")
endif()
foreach(pair "first;${gap};${gap}" "second;${last_x};${last_y}")
  list(GET pair 0 name)
  list(GET pair 1 x)
  list(GET pair 2 y)
  execute_process(COMMAND ${FFMPEG} -v error -y -i ${WORK}/demo-sheet.png
      -vf crop=${w}:${h}:${x}:${y} -pix_fmt rgb24 -frames:v 1 ${WORK}/demo-${name}.png
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not cut the ${name} picture out of the demo sheet")
  endif()
  file(RENAME ${WORK}/demo-${name}.png ${SITE}/demo-${name}.png)
endforeach()
