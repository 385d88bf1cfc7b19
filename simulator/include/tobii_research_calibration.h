/*
 * tobii_research_calibration.h: the screen-based calibration procedure. Our
 * simulated trackers are calibrated beforehand (their calibration data can be
 * retrieved and applied, see tobii_research_eyetracker.h) and the simulator
 * runs no calibration procedure, so this header declares none of its
 * functions; it exists so that code including it builds against the
 * simulator as against the vendor's SDK. See tobii_research.h for how the
 * interface is split.
 */
#ifndef TOBII_RESEARCH_CALIBRATION_H
#define TOBII_RESEARCH_CALIBRATION_H

#include "tobii_research.h"
#include "tobii_research_eyetracker.h"

#endif /* TOBII_RESEARCH_CALIBRATION_H */
