# Checks the export table of HalvexAPI.dll: exactly the 85 names, each at its ordinal, the
# ordinals running 1 to 85 in the alphabetical order of the names.
set(expected
  CloseDevice
  CreateDDC1
  CreateDDC2
  CreateInstance
  DeleteDDC
  FreeDeviceList
  GetADCLevel
  GetADCNoiseBlanker
  GetADCNoiseBlankerThreshold
  GetAGC
  GetAGCParams
  GetAttenuator
  GetAudioFilter
  GetAudioFilterLength
  GetAudioFilterParams
  GetAudioGain
  GetBuiltInTest
  GetCurrentGain
  GetDAC
  GetDDC
  GetDDC2Frequency
  GetDDC2NoiseBlanker
  GetDDC2NoiseBlankerExcessValue
  GetDDC2NoiseBlankerThreshold
  GetDemodulatorFilterBandwidth
  GetDemodulatorFilterLength
  GetDemodulatorFrequency
  GetDemodulatorParam
  GetDemodulatorState
  GetDeviceInfo
  GetDeviceList
  GetDeviceState
  GetExternalReference
  GetGain
  GetMaxAGCGain
  GetMute
  GetNotchFilter
  GetNotchFilterBandwidth
  GetNotchFilterFrequency
  GetNotchFilterLength
  GetPower
  GetPreamplifier
  GetSignalLevel
  GetSpectrumCompensation
  GetTemperature
  GetVolume
  IsDeviceConnected
  OpenDevice
  PauseAudioPlayback
  ResumeAudioPlayback
  SetADCNoiseBlanker
  SetADCNoiseBlankerThreshold
  SetAGC
  SetAGCParams
  SetAttenuator
  SetAudioFilter
  SetAudioFilterLength
  SetAudioFilterParams
  SetAudioGain
  SetBuiltInTest
  SetCallbacks
  SetDAC
  SetDDC2Frequency
  SetDDC2NoiseBlanker
  SetDDC2NoiseBlankerThreshold
  SetDemodulatorFilterBandwidth
  SetDemodulatorFilterLength
  SetDemodulatorFrequency
  SetDemodulatorParam
  SetExternalReference
  SetGain
  SetMaxAGCGain
  SetMute
  SetNotchFilter
  SetNotchFilterBandwidth
  SetNotchFilterFrequency
  SetNotchFilterLength
  SetPower
  SetPreamplifier
  SetVolume
  StartAudio
  StartAudioPlayback
  StartDDC
  StopAudio
  StopDDC
)
execute_process(COMMAND ${OBJDUMP} -p ${BINARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${BINARY}")
endif()
if(NOT dump MATCHES "Ordinal Base ([0-9]+)")
  message(FATAL_ERROR "${BINARY} has no export table")
endif()
set(base ${CMAKE_MATCH_1})
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at LESS 0)
  message(FATAL_ERROR "${BINARY}: no name table in the objdump output")
endif()
string(SUBSTRING "${dump}" ${at} -1 table)
string(FIND "${table}" "\n\n" end)
if(end GREATER 0)
  string(SUBSTRING "${table}" 0 ${end} table)
endif()
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z0-9_]+" entries "${table}")
list(LENGTH expected n_expected)
list(LENGTH entries n_found)
if(NOT n_found EQUAL n_expected)
  message(FATAL_ERROR "${BINARY} exports ${n_found} names, expected ${n_expected}")
endif()
set(sorted ${expected})
list(SORT sorted COMPARE STRING CASE SENSITIVE)
if(NOT sorted STREQUAL expected)
  message(FATAL_ERROR "the expected list is not in alphabetical order")
endif()
set(ordinal 1)
foreach(entry IN LISTS entries)
  string(REGEX MATCH "\\[ *([0-9]+)\\] ([A-Za-z0-9_]+)" _ "${entry}")
  math(EXPR found "${CMAKE_MATCH_1} + ${base}")
  set(name ${CMAKE_MATCH_2})
  math(EXPR index "${ordinal} - 1")
  list(GET expected ${index} want)
  if(NOT name STREQUAL want OR NOT found EQUAL ordinal)
    message(FATAL_ERROR "${BINARY}: ${name} at ordinal ${found}, expected ${want} at ${ordinal}")
  endif()
  math(EXPR ordinal "${ordinal} + 1")
endforeach()
message(STATUS "${BINARY}: ${n_found} exports at ordinals 1 to ${n_expected}")
