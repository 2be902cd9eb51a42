~/Library/Preferences/com.morvex.TalvoZN.hal.plist
~/Library/Preferences/com.morvex.TalvoZN.plugin.plist
~/Library/Application Support/Morvex Music/Talvo ZN
~/Documents/Morvex Music/Talvo ZN
/Library/Application Support/Morvex Music/Talvo ZN
/Users/Shared/Vantrel/com.morvex.TalvoZN.plist
