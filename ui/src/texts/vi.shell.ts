// Vietnamese texts of the page's shell, one block per key group.

export const top = {
  "top.undo": "Hoàn tác (⌘Z)",
  "top.redo": "Làm lại (⇧⌘Z)",
  "top.keys": "Phím tắt (? / F1)",
  "top.tc": "Tollix",
  "top.linked": "Đã liên kết",
  "top.notLinked": "Chưa liên kết — mở Tollix 2.4 trên máy này",
  "top.play": "ĐANG CHẠY",
  "top.stop": "DỪNG",
  "top.rec": "REC MIDI",
  "top.recOn": "REC MIDI đang bật: Tavrik bấm → Tollix ghi cue",
  "top.recOff": "REC MIDI đang tắt",
  "top.folder": "Thư mục",
  "top.resolume": "Resolume",
  "top.midi": "MIDI",
  "top.arm": "TỰ BẤM",
  "top.armHint": "Bật: Tavrik tự bấm các pad theo nhịp nhấn của bài khi Tollix chạy",
  "top.whenRec": "Khi REC MIDI",
  "top.whenPlay": "Mỗi khi Play",
  "top.tcShort": "Tollix",
  "top.recShort": "REC",
  "top.whenRecShort": "REC",
  "top.whenPlayShort": "Play",
  "top.whenHint":
    "Khi REC MIDI bật: chỉ bấm lúc Tollix đang ghi (show được lập trình 1 lần, sau đó Tollix tự chạy). Mỗi khi Play: luôn bấm trực tiếp (live).",
  "top.firing": "ĐANG BẤM",
  "top.settings": "Cài đặt",
} as const;

export const keys = {
  "keys.title": "Phím tắt & chuột",
  "keys.note":
    "⌘ = Ctrl trên Windows · ⌥ = Alt · đang gõ trong ô chữ thì phím tắt không chạy (trừ ⌘S / ⌘O / ⌘+ ⌘− ⌘0 / Esc). Bấm chuột không thêm / xoá điểm bấm: thêm bằng Enter / B, xoá bằng Delete.",
  "keys.gPlay": "Nghe & di chuyển",
  "keys.gPress": "Điểm bấm",
  "keys.gEdit": "Sửa",
  "keys.gMouse": "Chuột",
  "keys.gSongs": "Danh sách bài (bấm vào danh sách trước)",
  "keys.songUpDown": "Bài phía trên / phía dưới",
  "keys.songDel": "Xoá bài đang chọn khỏi danh sách",
  "keys.space": "Nghe thử / dừng",
  "keys.beat": "Vạch đỏ lùi / tới 1 phách",
  "keys.bar": "Vạch đỏ lùi / tới 1 ô nhịp",
  "keys.sixteenth": "Vạch đỏ lùi / tới 1/16",
  "keys.homeEnd": "Đầu / cuối bài",
  "keys.follow": "Khung nhìn chạy theo vạch đỏ: bật / tắt",
  "keys.zoom": "Phóng to / thu nhỏ quanh vạch đỏ · 0 = cả bài",
  "keys.add": "Thêm điểm bấm cho pad đang chọn tại vạch đỏ / chỗ đang nghe (bám lưới 1/16)",
  "keys.addFree": "Như trên, đúng ngay chỗ đó (không bám lưới)",
  "keys.pad": "Chọn pad 1 … 9 / pad phía trên · phía dưới",
  "keys.tab": "Điểm bấm kế tiếp / trước đó của pad (được chọn)",
  "keys.del": "Xoá các điểm bấm đang chọn",
  "keys.nudge": "Dời các điểm bấm đang chọn 1/16",
  "keys.nudgeBeat": "Dời các điểm bấm đang chọn 1 phách",
  "keys.undo": "Hoàn tác",
  "keys.redo": "Làm lại",
  "keys.clip": "Chép · cắt · dán (tại vạch đỏ / chỗ đang nghe)",
  "keys.dup": "Nhân đôi các điểm bấm đang chọn ngay sau chúng",
  "keys.all": "Chọn mọi điểm bấm của pad · của mọi pad",
  "keys.esc": "Đóng / bỏ chọn",
  "keys.file": "Lưu · Lưu thành… · Mở",
  "keys.help": "Bảng này",
  "keys.mClick": "Chọn điểm bấm · bấm chỗ trống: dời vạch đỏ tới đó",
  "keys.mDrag": "Kéo điểm bấm (hoặc các điểm đang chọn), bám lưới 1/16",
  "keys.mDragFree": "Kéo tự do (không bám lưới)",
  "keys.mBox": "Kéo khung: chọn các điểm bấm bên trong",
  "keys.mPick": "Chọn / bỏ chọn một điểm bấm",
  "keys.mRight": "Đích riêng cho các điểm bấm đang chọn",
  "keys.mWheel": "Phóng to / thu nhỏ · ⇧ hoặc cuộn ngang = cuộn",
  "keys.mLane": "Kéo mép dưới của làn: làn cao / thấp hơn",
  "keys.mSplit": "Kéo thanh giữa timeline và bảng pad: timeline cao hơn / bảng pad cao hơn · bấm đúp: về như cũ",
  "keys.uiZoom": "Mọi thứ trong cửa sổ to / nhỏ hơn · ⌘0 = vừa cửa sổ",
} as const;

export const app = {
  "app.tagline": "Nhịp nhấn → cue đúng nhịp",
  "app.noToken":
    "Trang này được mở thiếu mã truy cập của Tavrik (hoặc mã sai) nên không nói chuyện được với Tavrik. Hãy mở từ cửa sổ Tavrik, hoặc dùng đúng địa chỉ mà Tavrik in ra.",
  "app.lost":
    "Mất kết nối với Tavrik: chương trình đã tắt hoặc khởi động lại. Trang tự kết nối lại khi Tavrik trở lại ở địa chỉ này; Tavrik mở lại sẽ in ra địa chỉ mới, cần mở trang từ địa chỉ đó.",
  "app.failClosed": "mất kết nối với Tavrik",
  "app.failNoAudio": "không có âm thanh của bài",
  "app.failNoStem": "thiếu stem {name}",
  "app.failNoOutput": "đầu ra âm thanh không chạy",
  "app.failNotSplit": "bài chưa được tách",
  "app.failBadStems": "file stem bị hỏng",
  "app.failNoTrack": "file stem không có {name}",
  "app.failNotTavrik": "không phải file Tavrik",
  "app.failMissing": "file không còn ở đó",
  "app.failNewer": "file Tavrik của bản mới hơn, bản này không đọc được: {e}",
  "app.failVariant": "không biết “{name}” (chỉ có: {list})",
} as const;

export const songs = {
  "songs.title": "Bài nhạc",
  "songs.fromTc": "Trên timeline Tollix",
  "songs.local": "Mở trong Tavrik",
  "songs.open": "+ Mở file nhạc…",
  "songs.openHeadless": "File được mở từ cửa sổ Tavrik: trang này chạy không có cửa sổ nên không chọn được file.",
  "songs.audioChanged": "“{name}”: file nhạc đã đổi nên bài được phân tích lại như một bài mới, giữ nguyên các pad.",
  "songs.remove": "Xoá bài khỏi danh sách (Delete)",
  "songs.removePlaced":
    "Bài đang nằm trên timeline Tollix — Tavrik bấm theo bài này. Xoá clip nhạc trong Tollix thì bài tự ra khỏi đây.",
  "songs.removeTitle": "Xoá bài khỏi Tavrik?",
  "songs.removeText":
    "«{name}» ra khỏi danh sách bài. File nhạc trên máy KHÔNG bị xoá; mở lại đúng file này thì pad và điểm bấm vẫn còn.",
  "songs.removeOk": "Xoá khỏi danh sách",
  "songs.removedPlaced": "Không xoá được: bài đang nằm trên timeline Tollix.",
  "songs.removeErr": "Không xoá được: {e}",
  "songs.settingErr": "Không lưu được cài đặt: {e}",
  "songs.none": "Chưa có bài nào. Đặt nhạc lên timeline của Tollix (tự hiện ở đây) hoặc mở file nhạc.",
  "songs.analyzing": "Đang phân tích",
  "songs.fetching": "Đang lấy nhạc",
  "songs.error": "Lỗi",
  "songs.here": "đang ở thư mục chạy",
} as const;

export const confirm = {
  "confirm.cancel": "Huỷ",
} as const;

export const file = {
  "file.open": "Mở",
  "file.openHint": "Mở file bộ pad (.tavrik) (⌘O)",
  "file.save": "Lưu",
  "file.saveHint": "Lưu vào file bộ pad của bài (⌘S):",
  "file.saveNew": "Lưu bộ pad của bài ra file .tavrik (⌘S)",
  "file.saveAs": "Lưu thành…",
  "file.saveAsHint": "Lưu bộ pad ra một file khác (⇧⌘S)",
  "file.saved": "✓ Đã lưu",
  "file.err": "Không lưu / mở được: {e}",
  "file.findAudio": "Không thấy file nhạc của “{name}” trên máy này — chọn file nhạc",
  "file.findAudioTitle": "Chọn file nhạc của “{name}”",
} as const;

export const set = {
  "set.title": "Cài đặt",
  "set.lang": "Ngôn ngữ",
  "set.latency": "Bù trễ live (ms)",
  "set.latencyHint":
    "Bấm OSC / MIDI sớm hơn chừng này để hình trên LED khớp tiếng (độ trễ Resolume + LED). Không ảnh hưởng cue ghi vào Tollix (luôn đúng khung của nhịp).",
  "set.liveOsc": "Bấm trực tiếp Resolume (OSC) khi đang bấm",
  "set.midiOut": "Gửi phím MIDI ra cổng",
  "set.midiPort": "Cổng MIDI ra",
  "set.midiVirtual": 'Cổng ảo "Tavrik"',
  "set.midiWinHint": 'Windows không có cổng MIDI ảo: cài loopMIDI, tạo cổng "Tavrik", rồi chọn ở đây.',
  "set.resHost": "Máy Resolume (IP)",
  "set.resRest": "Cổng Webserver",
  "set.resOsc": "Cổng OSC vào của Resolume",
  "set.resPrefs": "Resolume trên máy này ({app} {ver}): OSC vào {inn} · Webserver {web}",
  "set.resSendTo": "Tavrik gửi tới {host}:{port}",
  "set.resOff": "TẮT",
  "set.resInOff": "OSC Input của Resolume đang TẮT (Preferences ▸ OSC) — Resolume không nhận lệnh nào.",
  "set.resWebOff": "Webserver của Resolume đang TẮT (Preferences ▸ Webserver) — không đọc được composition.",
  "set.resNoPrefs": "Không thấy Preferences của Resolume trên máy này (Resolume ở máy khác?): dùng cổng ghi ở trên.",
  "set.resCheck": "Kiểm tra Resolume A–Z…",
  "set.resCheckWarn":
    "Bấm thử MỌI địa chỉ của composition đang mở trong Resolume — Trigger, Piano, Float, đúng như pad Tavrik bấm — rồi đọc lại xem Resolume có nhận đúng không, không có gì bị treo / đứng; xong trả về như cũ. Hãy mở một composition THỬ (clip, hiệu ứng sẽ được bấm). Báo cáo lưu ra Desktop.",
  "set.resCheckGo": "Kiểm mỗi loại 1 cái (nhanh)",
  "set.resCheckAll": "Kiểm TẤT CẢ (lâu)",
  "set.resChecking": "Đang kiểm…",
  "set.resCheckOpen": "Mở báo cáo",
  "set.resCheckStopBtn": "Dừng kiểm",
  "set.resCheckStopped": "Đã dừng.",
  "set.oscFromTc": "Gửi OSC tới nơi Tollix gửi (ADDRESS OSC của Tollix)",
  "set.oscFromTcOn": "Đang dùng ngõ OSC của Tollix (đã liên kết)",
  "set.bpmSync": "Khoá BPM Resolume theo bài",
  "set.bpmSyncHint":
    "Đặt tempo của Resolume bằng BPM của bài và resync ở phách 1 — các hiệu ứng chạy theo BPM của Resolume khớp nhạc.",
  "set.every": "resync mỗi",
  "set.bars": "ô nhịp",
  "set.export": "Xuất bộ pad của bài…",
  "set.import": "Nhập bộ pad vào bài…",
  "set.exported": "✓ Đã xuất ra {path}",
  "set.exportErr": "Không xuất được: {e}",
  "set.imported": "✓ Đã nhập pad từ {name}",
  "set.importErr": "Không nhập được: {e}",
  "set.data": "Thư mục dữ liệu",
  "set.close": "Đóng",
  "set.ui": "Giao diện",
  "set.uiAuto": "Co giãn theo cửa sổ — kéo cửa sổ to / nhỏ thì mọi thứ to / nhỏ theo",
  "set.uiSize": "Cỡ",
  "set.uiFit": "Vừa cửa sổ (⌘0)",
  "set.uiHint": "⌘+ / ⌘− (Windows: Ctrl) làm mọi thứ to / nhỏ thêm · ⌘0 về vừa cửa sổ.",
} as const;

export const log = {
  "log.title": "Đã bấm",
  "log.rec": "REC",
  "log.live": "LIVE",
  "log.empty": "Chưa bấm gì. Bật REC MIDI và Play trong Tollix — Tavrik sẽ tự bấm theo nhịp.",
} as const;

export const tip = {
  "tip.flow":
    "Cách dùng: 1) Đặt bài lên timeline Tollix · 2) Chọn pad + đích (cue / Resolume) · 3) Tollix: bật ● REC (MIDI) rồi Play → Tavrik tự bấm, Tollix ghi cue đúng nhịp · 4) Tắt REC: show chạy một mình.",
} as const;

export const warn = {
  "warn.play":
    "Chế độ 'Mỗi khi Play' + Tollix đã có cue ghi từ Tavrik → sẽ bấm trùng. Dùng 'Khi REC MIDI bật' sau khi đã ghi.",
} as const;

export const menu = {
  "menu.settings": "Cài đặt…",
  "menu.file": "Tệp",
  "menu.openAudio": "Mở file nhạc…",
  "menu.open": "Mở…",
  "menu.save": "Lưu",
  "menu.saveAs": "Lưu thành…",
  "menu.edit": "Sửa",
  "menu.undo": "Hoàn tác",
  "menu.redo": "Làm lại",
  "menu.view": "Xem",
  "menu.uiIn": "Phóng to giao diện",
  "menu.uiOut": "Thu nhỏ giao diện",
  "menu.uiFit": "Vừa cửa sổ",
  "menu.tlIn": "Timeline: phóng to (+)",
  "menu.tlOut": "Timeline: thu nhỏ (−)",
  "menu.tlAll": "Timeline: cả bài (0)",
  "menu.window": "Cửa sổ",
  "menu.help": "Trợ giúp",
  "menu.keys": "Phím tắt & chuột (? / F1)",
} as const;
