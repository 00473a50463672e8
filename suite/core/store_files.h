// File names of the suite's JSON stores in the data directory.
#pragma once

// Loaded as an object, with DefaultIntegrations() when missing or damaged; at start its top level
// and provider objects lose client members.
inline constexpr char kIntegrationsFile[] = "velkan_integrations.json";
inline constexpr char kBackupConfigFile[] = "velkan_backup_config.json";
inline constexpr char kSmsLogFile[] = "velkan_sms_log.json";
inline constexpr char kNotificationsFile[] = "velkan_notifications.json";
// Client members are dropped on every load; at start, a profile above kMaxBusinessProfileBytes is
// cut to its known members.
inline constexpr char kBusinessFile[] = "velkan_business.json";
// Array store; at start each customer loses its client members.
inline constexpr char kCustomersFile[] = "velkan_customers.json";
inline constexpr char kRbacFile[] = "velkan_rbac.json";
inline constexpr char kTicketsFile[] = "velkan_tickets.json";
inline constexpr char kErrorReportsFile[] = "velkan_error_reports.json";
inline constexpr char kPaymentsFile[] = "velkan_payments.json";
inline constexpr char kSyncRejectsFile[] = "velkan_sync_rejects.json";
