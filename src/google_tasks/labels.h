#pragma once
// Operation labels: every failure text of one Google operation begins with its
// label. Other parts of the system classify failures by substrings of these texts,
// so they must stay exactly as written here.
#include <string_view>

namespace vornu::google_tasks::label {

inline constexpr std::string_view kListTaskLists = "获取 Google 任务列表失败";
inline constexpr std::string_view kListTasks = "获取 Google 任务失败";
inline constexpr std::string_view kCreateTask = "新增 Google 任务失败";
inline constexpr std::string_view kReadTask = "读取 Google 任务详情失败";
inline constexpr std::string_view kUpdateTask = "更新 Google 任务失败";
inline constexpr std::string_view kMoveTask = "移动 Google 任务失败";
inline constexpr std::string_view kDeleteTask = "删除 Google 任务失败";
inline constexpr std::string_view kUserInfo = "读取 Google 账户信息失败";
inline constexpr std::string_view kRefreshToken = "刷新 Google token 失败";
inline constexpr std::string_view kExchangeCode = "换取 Google token 失败";
inline constexpr std::string_view kListCalendars = "获取 Google Calendar 列表失败";
inline constexpr std::string_view kListEvents = "获取 Google Calendar 日程失败";
inline constexpr std::string_view kDeleteEvent = "删除 Google Calendar 日程失败";
inline constexpr std::string_view kReadEvent = "读取 Google Calendar 日程失败";
inline constexpr std::string_view kUpdateEvent = "更新 Google Calendar 日程失败";

}  // namespace vornu::google_tasks::label
