// The page's one entry point: every screen registers itself in menu order,
// then the shell starts (screens imported first so start() finds them all).
import "/screens/dashboard.js";
import "/screens/vehicles.js";
import "/screens/remittance.js";
import "/screens/endofday.js";
import "/screens/payouts.js";
import "/screens/mpesa.js";
import "/screens/parcels.js";
import "/screens/service.js";
import "/screens/reports.js";
import "/screens/settings.js";
import "/screens/signin.js";
import "/screens/staff.js";
import "/screens/backups.js";
import "/screens/integrations.js";
import "/screens/customers.js";
import "/screens/messaging.js";
import "/screens/hardware.js";
import "/screens/notifications.js";
import "/screens/sync.js";
import "/screens/support.js";
import "/screens/updates.js";
import "/screens/about.js";
import { start } from "/velkan-shell.js";

start();
