/*
 * Sets which symbols the shared library exports: public ones stay visible even when the build
 * hides symbols by default.
 */
#ifndef RCLCPP_ACTION__VISIBILITY_CONTROL_HPP_
#define RCLCPP_ACTION__VISIBILITY_CONTROL_HPP_

#define RCLCPP_ACTION_EXPORT __attribute__((visibility("default")))
#define RCLCPP_ACTION_IMPORT
#define RCLCPP_ACTION_PUBLIC __attribute__((visibility("default")))
#define RCLCPP_ACTION_LOCAL __attribute__((visibility("hidden")))
#define RCLCPP_ACTION_PUBLIC_TYPE

#endif  // RCLCPP_ACTION__VISIBILITY_CONTROL_HPP_
