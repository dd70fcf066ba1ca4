-- ORV: the recording link between Tessor and an ORV server, for Wireshark
-- and tshark.
--
--   tshark -X lua_script:tools/wireshark/orv.lua -r CAPTURE -Y orv -V
--
-- or copy this file into Wireshark's personal Lua plugins folder.
--
-- Every packet is a 16-byte header (Lead, Code, HeaderLength, BodyLength,
-- two reserved words; little-endian) and a body of BodyLength bytes whose
-- layout the code fixes. Texts are zero-terminated code page 949 in
-- fixed-width fields; they are shown as UTF-8. A packet may span several
-- TCP segments and a segment may carry several packets.
--
-- Preferences: orv.ports (TCP ports, default 5100), orv.hide_password
-- (default on: the PWD field shows "****"). "Decode As" offers ORV for
-- any other TCP port.

local orv = Proto("orv", "ORV recording link")

local HEADER_LENGTH = 16
local MAX_BODY_LENGTH = 4096 -- a larger BodyLength makes the receiver drop the link
local DEFAULT_PORTS = "5100"

-- Message layouts: name, total size (header + body), fields. A field is
-- {key, offset, width, kind}; kinds: text, u8, u16, i16, zero (bytes that
-- are always 0) and raw (bytes the receiver does not interpret).
local INFO_HEAD = {
  {"aid", 16, 32, "text"}, {"tenant", 48, 32, "text"}, {"callid", 80, 128, "text"}, {"extno", 208, 24, "text"},
}
local function with_head(rest)
  local t = {}
  for _, f in ipairs(INFO_HEAD) do t[#t + 1] = f end
  for _, f in ipairs(rest) do t[#t + 1] = f end
  return t
end
local SELECTION = with_head({{"flag", 232, 1, "u8"}})

local MESSAGES = {
  [49] = {"C_LOGIN", 144, {{"extno", 16, 24, "text"}, {"tenant", 40, 32, "text"}, {"aid", 72, 32, "text"},
                          {"pwd", 104, 32, "text"}, {"zero", 136, 8, "zero"}}},
  [50] = {"C_LOGIN_RESULT", 213, {{"result", 16, 2, "u16"}, {"not_interpreted", 18, 185, "raw"},
                                 {"record_type", 203, 2, "u16"}, {"not_interpreted", 205, 8, "raw"}}},
  [51] = {"C_LOGOUT", 112, {{"extno", 16, 24, "text"}, {"tenant", 40, 32, "text"}, {"aid", 72, 32, "text"},
                           {"zero", 104, 8, "zero"}}},
  [52] = {"C_LOGOUT_RESULT", 113, {{"not_interpreted", 16, 88, "raw"}, {"logout_result", 104, 1, "u8"},
                                  {"not_interpreted", 105, 8, "raw"}}},
  [55] = {"C_BASIC_INFO", 290, with_head({{"ani", 232, 24, "text"}, {"dnis", 256, 24, "text"},
                                          {"type", 280, 2, "i16"}, {"zero", 282, 8, "zero"}})},
  [56] = {"C_EXTEND_INFO", 3176, with_head({{"cid", 232, 32, "text"}, {"ctel", 264, 24, "text"},
                                            {"name", 288, 64, "text"}, {"info1", 352, 1024, "text"},
                                            {"info2", 1376, 1024, "text"}, {"info3", 2400, 256, "text"},
                                            {"info4", 2656, 256, "text"}, {"info5", 2912, 256, "text"},
                                            {"zero", 3168, 8, "zero"}})},
  [57] = {"C_POST_INFO", 383, with_head({{"start", 232, 15, "text"}, {"desc", 247, 128, "text"},
                                         {"zero", 375, 8, "zero"}})},
  [58] = {"C_MARK_INFO", 255, with_head({{"mark_time", 232, 15, "text"}, {"zero", 247, 8, "zero"}})},
  [67] = {"C_GET_RECORD_CALLID", 112, {{"aid", 16, 32, "text"}, {"tenant", 48, 32, "text"},
                                       {"extno", 80, 24, "text"}, {"zero", 104, 8, "zero"}}},
  [68] = {"C_GET_RECORD_CALLID_RESPONSE", 240, {{"not_interpreted", 16, 64, "raw"}, {"callid", 80, 128, "text"},
                                                {"not_interpreted", 208, 32, "raw"}}},
  [72] = {"C_KEEP_ALIVE", 16, {}},
  [87] = {"C_SET_SELECTION_RECORD", 233, SELECTION},
  [96] = {"C_RECORD_TYPE_CHANGED", 42, {{"not_interpreted", 16, 24, "raw"}, {"record_type", 40, 2, "u16"}}},
  [97] = {"C_AGENT_STATUS_CHANGED", 42, {{"not_interpreted", 16, 24, "raw"}, {"agent_status", 40, 2, "u16"}}},
  [99] = {"C_START_SELECT_RECORD", 233, SELECTION},
  [100] = {"C_STOP_SELECT_RECORD", 233, SELECTION},
  [105] = {"C_LOGOUT_ALARM", 48, {{"agent", 16, 32, "text"}}},
}

local CODE_NAMES = {}
for code, m in pairs(MESSAGES) do CODE_NAMES[code] = m[1] end

local LOGIN_RESULTS = {
  [0] = "unknown agent id", [1] = "wrong password", [2] = "agent id already logged in", [3] = "accepted",
  [4] = "failed, reason unknown", [5] = "too many logins", [6] = "wrong tenant", [7] = "extension cannot be recorded",
}

-- Fields
local F = {
  lead = ProtoField.uint16("orv.lead", "Lead", base.HEX),
  code = ProtoField.uint16("orv.code", "Code", base.DEC, CODE_NAMES),
  header_length = ProtoField.uint16("orv.header_length", "HeaderLength", base.DEC),
  body_length = ProtoField.uint16("orv.body_length", "BodyLength", base.DEC),
  reserved1 = ProtoField.uint32("orv.reserved1", "Reserved1", base.HEX),
  reserved2 = ProtoField.uint32("orv.reserved2", "Reserved2", base.HEX),
  extno = ProtoField.string("orv.extno", "ExtNo"),
  tenant = ProtoField.string("orv.tenant", "Tenant"),
  aid = ProtoField.string("orv.aid", "AID"),
  pwd = ProtoField.string("orv.pwd", "PWD"),
  callid = ProtoField.string("orv.callid", "CallID"),
  mark_time = ProtoField.string("orv.mark_time", "mark time"),
  ani = ProtoField.string("orv.ani", "ANI"),
  dnis = ProtoField.string("orv.dnis", "DNIS"),
  type = ProtoField.int16("orv.type", "type"),
  start = ProtoField.string("orv.start", "start"),
  desc = ProtoField.string("orv.desc", "desc"),
  cid = ProtoField.string("orv.cid", "cid"),
  ctel = ProtoField.string("orv.ctel", "ctel"),
  name = ProtoField.string("orv.name", "name"),
  info1 = ProtoField.string("orv.info1", "info1"),
  info2 = ProtoField.string("orv.info2", "info2"),
  info3 = ProtoField.string("orv.info3", "info3"),
  info4 = ProtoField.string("orv.info4", "info4"),
  info5 = ProtoField.string("orv.info5", "info5"),
  flag = ProtoField.uint8("orv.flag", "flag"),
  result = ProtoField.uint16("orv.result", "login result", base.DEC, LOGIN_RESULTS),
  record_type = ProtoField.uint16("orv.record_type", "record type"),
  logout_result = ProtoField.uint8("orv.logout_result", "logout result"),
  agent_status = ProtoField.uint16("orv.agent_status", "agent status"),
  agent = ProtoField.string("orv.agent", "agent"),
  zero = ProtoField.bytes("orv.zero", "zero"),
  not_interpreted = ProtoField.bytes("orv.not_interpreted", "not interpreted"),
  body = ProtoField.bytes("orv.body", "Body"),
}
local FIELD_ORDER = {
  "lead", "code", "header_length", "body_length", "reserved1", "reserved2", "extno", "tenant", "aid", "pwd",
  "callid", "mark_time", "ani", "dnis", "type", "start", "desc", "cid", "ctel", "name", "info1", "info2", "info3",
  "info4", "info5", "flag", "result", "record_type", "logout_result", "agent_status", "agent", "zero",
  "not_interpreted", "body",
}
local field_list = {}
for _, key in ipairs(FIELD_ORDER) do field_list[#field_list + 1] = F[key] end
orv.fields = field_list

local E = {
  size_mismatch = ProtoExpert.new("orv.size_mismatch", "Declared size does not match the code",
                                  expert.group.MALFORMED, expert.severity.WARN),
  body_too_long = ProtoExpert.new("orv.body_too_long", "BodyLength over 4096",
                                  expert.group.MALFORMED, expert.severity.ERROR),
  unknown_code = ProtoExpert.new("orv.unknown_code", "Unknown message code",
                                 expert.group.UNDECODED, expert.severity.WARN),
  header_length = ProtoExpert.new("orv.unusual_header_length", "HeaderLength is not 16",
                                  expert.group.PROTOCOL, expert.severity.NOTE),
  beyond = ProtoExpert.new("orv.beyond_packet", "Field lies beyond the bytes received",
                           expert.group.MALFORMED, expert.severity.NOTE),
  unterminated = ProtoExpert.new("orv.unterminated", "Text fills its field without a terminating zero",
                                 expert.group.PROTOCOL, expert.severity.NOTE),
  failure = ProtoExpert.new("orv.dissector_failure", "ORV dissector failure",
                            expert.group.MALFORMED, expert.severity.ERROR),
}
orv.experts = {E.size_mismatch, E.body_too_long, E.unknown_code, E.header_length, E.beyond, E.unterminated,
               E.failure}

orv.prefs.ports = Pref.range("TCP ports", DEFAULT_PORTS, "TCP ports of the ORV servers", 65535)
orv.prefs.hide_password = Pref.bool("Hide the password", true,
                                    "Show the PWD field of C_LOGIN as **** instead of its value")

-- Code page 949 to UTF-8

-- BEGIN CP949 ROWS (generated by gen_cp949.py; do not edit)
local CP949_ROWS = {
  [0xA1] = "　、。·‥…¨〃­―∥＼∼‘’“”〔〕〈〉《》「」『』【】±×÷≠≤≥∞∴°′″℃Å￠￡￥♂♀∠⊥⌒∂∇≡≒§※☆★○●◎◇◆□■△▲▽▼→←↑↓↔〓≪≫√∽∝∵∫∬∈∋⊆⊇⊂⊃∪∩∧∨￢",
  [0xA2] = "⇒⇔∀∃´～ˇ˘˝˚˙¸˛¡¿ː∮∑∏¤℉‰◁◀▷▶♤♠♡♥♧♣⊙◈▣◐◑▒▤▥▨▧▦▩♨☏☎☜☞¶†‡↕↗↙↖↘♭♩♪♬㉿㈜№㏇™㏂㏘℡€®�����������������������",
  [0xA3] = "！＂＃＄％＆＇（）＊＋，－．／０１２３４５６７８９：；＜＝＞？＠ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲＳＴＵＶＷＸＹＺ［￦］＾＿｀ａｂｃｄｅｆｇｈｉｊｋｌｍｎｏｐｑｒｓｔｕｖｗｘｙｚ｛｜｝￣",
  [0xA4] = "ㄱㄲㄳㄴㄵㄶㄷㄸㄹㄺㄻㄼㄽㄾㄿㅀㅁㅂㅃㅄㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎㅏㅐㅑㅒㅓㅔㅕㅖㅗㅘㅙㅚㅛㅜㅝㅞㅟㅠㅡㅢㅣㅤㅥㅦㅧㅨㅩㅪㅫㅬㅭㅮㅯㅰㅱㅲㅳㅴㅵㅶㅷㅸㅹㅺㅻㅼㅽㅾㅿㆀㆁㆂㆃㆄㆅㆆㆇㆈㆉㆊㆋㆌㆍㆎ",
  [0xA5] = "ⅰⅱⅲⅳⅴⅵⅶⅷⅸⅹ�����ⅠⅡⅢⅣⅤⅥⅦⅧⅨⅩ�������ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ��������αβγδεζηθικλμνξοπρστυφχψω������",
  [0xA6] = "─│┌┐┘└├┬┤┴┼━┃┏┓┛┗┣┳┫┻╋┠┯┨┷┿┝┰┥┸╂┒┑┚┙┖┕┎┍┞┟┡┢┦┧┩┪┭┮┱┲┵┶┹┺┽┾╀╁╃╄╅╆╇╈╉╊��������������������������",
  [0xA7] = "㎕㎖㎗ℓ㎘㏄㎣㎤㎥㎦㎙㎚㎛㎜㎝㎞㎟㎠㎡㎢㏊㎍㎎㎏㏏㎈㎉㏈㎧㎨㎰㎱㎲㎳㎴㎵㎶㎷㎸㎹㎀㎁㎂㎃㎄㎺㎻㎼㎽㎾㎿㎐㎑㎒㎓㎔Ω㏀㏁㎊㎋㎌㏖㏅㎭㎮㎯㏛㎩㎪㎫㎬㏝㏐㏓㏃㏉㏜㏆���������������",
  [0xA8] = "ÆÐªĦ�Ĳ�ĿŁØŒºÞŦŊ�㉠㉡㉢㉣㉤㉥㉦㉧㉨㉩㉪㉫㉬㉭㉮㉯㉰㉱㉲㉳㉴㉵㉶㉷㉸㉹㉺㉻ⓐⓑⓒⓓⓔⓕⓖⓗⓘⓙⓚⓛⓜⓝⓞⓟⓠⓡⓢⓣⓤⓥⓦⓧⓨⓩ①②③④⑤⑥⑦⑧⑨⑩⑪⑫⑬⑭⑮½⅓⅔¼¾⅛⅜⅝⅞",
  [0xA9] = "æđðħıĳĸŀłøœßþŧŋŉ㈀㈁㈂㈃㈄㈅㈆㈇㈈㈉㈊㈋㈌㈍㈎㈏㈐㈑㈒㈓㈔㈕㈖㈗㈘㈙㈚㈛⒜⒝⒞⒟⒠⒡⒢⒣⒤⒥⒦⒧⒨⒩⒪⒫⒬⒭⒮⒯⒰⒱⒲⒳⒴⒵⑴⑵⑶⑷⑸⑹⑺⑻⑼⑽⑾⑿⒀⒁⒂¹²³⁴ⁿ₁₂₃₄",
  [0xAA] = "ぁあぃいぅうぇえぉおかがきぎくぐけげこごさざしじすずせぜそぞただちぢっつづてでとどなにぬねのはばぱひびぴふぶぷへべぺほぼぽまみむめもゃやゅゆょよらりるれろゎわゐゑをん�����������",
  [0xAB] = "ァアィイゥウェエォオカガキギクグケゲコゴサザシジスズセゼソゾタダチヂッツヅテデトドナニヌネノハバパヒビピフブプヘベペホボポマミムメモャヤュユョヨラリルレロヮワヰヱヲンヴヵヶ��������",
  [0xAC] = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ���������������абвгдеёжзийклмнопрстуфхцчшщъыьэюя�������������",
  [0xB0] = "가각간갇갈갉갊감갑값갓갔강갖갗같갚갛개객갠갤갬갭갯갰갱갸갹갼걀걋걍걔걘걜거걱건걷걸걺검겁것겄겅겆겉겊겋게겐겔겜겝겟겠겡겨격겪견겯결겸겹겻겼경곁계곈곌곕곗고곡곤곧골곪곬곯곰곱곳공곶과곽관괄괆",
  [0xB1] = "괌괍괏광괘괜괠괩괬괭괴괵괸괼굄굅굇굉교굔굘굡굣구국군굳굴굵굶굻굼굽굿궁궂궈궉권궐궜궝궤궷귀귁귄귈귐귑귓규균귤그극근귿글긁금급긋긍긔기긱긴긷길긺김깁깃깅깆깊까깍깎깐깔깖깜깝깟깠깡깥깨깩깬깰깸",
  [0xB2] = "깹깻깼깽꺄꺅꺌꺼꺽꺾껀껄껌껍껏껐껑께껙껜껨껫껭껴껸껼꼇꼈꼍꼐꼬꼭꼰꼲꼴꼼꼽꼿꽁꽂꽃꽈꽉꽐꽜꽝꽤꽥꽹꾀꾄꾈꾐꾑꾕꾜꾸꾹꾼꿀꿇꿈꿉꿋꿍꿎꿔꿜꿨꿩꿰꿱꿴꿸뀀뀁뀄뀌뀐뀔뀜뀝뀨끄끅끈끊끌끎끓끔끕끗끙",
  [0xB3] = "끝끼끽낀낄낌낍낏낑나낙낚난낟날낡낢남납낫났낭낮낯낱낳내낵낸낼냄냅냇냈냉냐냑냔냘냠냥너넉넋넌널넒넓넘넙넛넜넝넣네넥넨넬넴넵넷넸넹녀녁년녈념녑녔녕녘녜녠노녹논놀놂놈놉놋농높놓놔놘놜놨뇌뇐뇔뇜뇝",
  [0xB4] = "뇟뇨뇩뇬뇰뇹뇻뇽누눅눈눋눌눔눕눗눙눠눴눼뉘뉜뉠뉨뉩뉴뉵뉼늄늅늉느늑는늘늙늚늠늡늣능늦늪늬늰늴니닉닌닐닒님닙닛닝닢다닥닦단닫달닭닮닯닳담답닷닸당닺닻닿대댁댄댈댐댑댓댔댕댜더덕덖던덛덜덞덟덤덥",
  [0xB5] = "덧덩덫덮데덱덴델뎀뎁뎃뎄뎅뎌뎐뎔뎠뎡뎨뎬도독돈돋돌돎돐돔돕돗동돛돝돠돤돨돼됐되된될됨됩됫됴두둑둔둘둠둡둣둥둬뒀뒈뒝뒤뒨뒬뒵뒷뒹듀듄듈듐듕드득든듣들듦듬듭듯등듸디딕딘딛딜딤딥딧딨딩딪따딱딴딸",
  [0xB6] = "땀땁땃땄땅땋때땍땐땔땜땝땟땠땡떠떡떤떨떪떫떰떱떳떴떵떻떼떽뗀뗄뗌뗍뗏뗐뗑뗘뗬또똑똔똘똥똬똴뙈뙤뙨뚜뚝뚠뚤뚫뚬뚱뛔뛰뛴뛸뜀뜁뜅뜨뜩뜬뜯뜰뜸뜹뜻띄띈띌띔띕띠띤띨띰띱띳띵라락란랄람랍랏랐랑랒랖랗",
  [0xB7] = "래랙랜랠램랩랫랬랭랴략랸럇량러럭런럴럼럽럿렀렁렇레렉렌렐렘렙렛렝려력련렬렴렵렷렸령례롄롑롓로록론롤롬롭롯롱롸롼뢍뢨뢰뢴뢸룀룁룃룅료룐룔룝룟룡루룩룬룰룸룹룻룽뤄뤘뤠뤼뤽륀륄륌륏륑류륙륜률륨륩",
  [0xB8] = "륫륭르륵른를름릅릇릉릊릍릎리릭린릴림립릿링마막만많맏말맑맒맘맙맛망맞맡맣매맥맨맬맴맵맷맸맹맺먀먁먈먕머먹먼멀멂멈멉멋멍멎멓메멕멘멜멤멥멧멨멩며멱면멸몃몄명몇몌모목몫몬몰몲몸몹못몽뫄뫈뫘뫙뫼",
  [0xB9] = "묀묄묍묏묑묘묜묠묩묫무묵묶문묻물묽묾뭄뭅뭇뭉뭍뭏뭐뭔뭘뭡뭣뭬뮈뮌뮐뮤뮨뮬뮴뮷므믄믈믐믓미믹민믿밀밂밈밉밋밌밍및밑바박밖밗반받발밝밞밟밤밥밧방밭배백밴밸뱀뱁뱃뱄뱅뱉뱌뱍뱐뱝버벅번벋벌벎범법벗",
  [0xBA] = "벙벚베벡벤벧벨벰벱벳벴벵벼벽변별볍볏볐병볕볘볜보복볶본볼봄봅봇봉봐봔봤봬뵀뵈뵉뵌뵐뵘뵙뵤뵨부북분붇불붉붊붐붑붓붕붙붚붜붤붰붸뷔뷕뷘뷜뷩뷰뷴뷸븀븃븅브븍븐블븜븝븟비빅빈빌빎빔빕빗빙빚빛빠빡빤",
  [0xBB] = "빨빪빰빱빳빴빵빻빼빽뺀뺄뺌뺍뺏뺐뺑뺘뺙뺨뻐뻑뻔뻗뻘뻠뻣뻤뻥뻬뼁뼈뼉뼘뼙뼛뼜뼝뽀뽁뽄뽈뽐뽑뽕뾔뾰뿅뿌뿍뿐뿔뿜뿟뿡쀼쁑쁘쁜쁠쁨쁩삐삑삔삘삠삡삣삥사삭삯산삳살삵삶삼삽삿샀상샅새색샌샐샘샙샛샜생샤",
  [0xBC] = "샥샨샬샴샵샷샹섀섄섈섐섕서석섞섟선섣설섦섧섬섭섯섰성섶세섹센셀셈셉셋셌셍셔셕션셜셤셥셧셨셩셰셴셸솅소속솎손솔솖솜솝솟송솥솨솩솬솰솽쇄쇈쇌쇔쇗쇘쇠쇤쇨쇰쇱쇳쇼쇽숀숄숌숍숏숑수숙순숟술숨숩숫숭",
  [0xBD] = "숯숱숲숴쉈쉐쉑쉔쉘쉠쉥쉬쉭쉰쉴쉼쉽쉿슁슈슉슐슘슛슝스슥슨슬슭슴습슷승시식신싣실싫심십싯싱싶싸싹싻싼쌀쌈쌉쌌쌍쌓쌔쌕쌘쌜쌤쌥쌨쌩썅써썩썬썰썲썸썹썼썽쎄쎈쎌쏀쏘쏙쏜쏟쏠쏢쏨쏩쏭쏴쏵쏸쐈쐐쐤쐬쐰",
  [0xBE] = "쐴쐼쐽쑈쑤쑥쑨쑬쑴쑵쑹쒀쒔쒜쒸쒼쓩쓰쓱쓴쓸쓺쓿씀씁씌씐씔씜씨씩씬씰씸씹씻씽아악안앉않알앍앎앓암압앗았앙앝앞애액앤앨앰앱앳앴앵야약얀얄얇얌얍얏양얕얗얘얜얠얩어억언얹얻얼얽얾엄업없엇었엉엊엌엎",
  [0xBF] = "에엑엔엘엠엡엣엥여역엮연열엶엷염엽엾엿였영옅옆옇예옌옐옘옙옛옜오옥온올옭옮옰옳옴옵옷옹옻와왁완왈왐왑왓왔왕왜왝왠왬왯왱외왹왼욀욈욉욋욍요욕욘욜욤욥욧용우욱운울욹욺움웁웃웅워웍원월웜웝웠웡웨",
  [0xC0] = "웩웬웰웸웹웽위윅윈윌윔윕윗윙유육윤율윰윱윳융윷으윽은을읊음읍읏응읒읓읔읕읖읗의읜읠읨읫이익인일읽읾잃임입잇있잉잊잎자작잔잖잗잘잚잠잡잣잤장잦재잭잰잴잼잽잿쟀쟁쟈쟉쟌쟎쟐쟘쟝쟤쟨쟬저적전절젊",
  [0xC1] = "점접젓정젖제젝젠젤젬젭젯젱져젼졀졈졉졌졍졔조족존졸졺좀좁좃종좆좇좋좌좍좔좝좟좡좨좼좽죄죈죌죔죕죗죙죠죡죤죵주죽준줄줅줆줌줍줏중줘줬줴쥐쥑쥔쥘쥠쥡쥣쥬쥰쥴쥼즈즉즌즐즘즙즛증지직진짇질짊짐집짓",
  [0xC2] = "징짖짙짚짜짝짠짢짤짧짬짭짯짰짱째짹짼쨀쨈쨉쨋쨌쨍쨔쨘쨩쩌쩍쩐쩔쩜쩝쩟쩠쩡쩨쩽쪄쪘쪼쪽쫀쫄쫌쫍쫏쫑쫓쫘쫙쫠쫬쫴쬈쬐쬔쬘쬠쬡쭁쭈쭉쭌쭐쭘쭙쭝쭤쭸쭹쮜쮸쯔쯤쯧쯩찌찍찐찔찜찝찡찢찧차착찬찮찰참찹찻",
  [0xC3] = "찼창찾채책챈챌챔챕챗챘챙챠챤챦챨챰챵처척천철첨첩첫첬청체첵첸첼쳄쳅쳇쳉쳐쳔쳤쳬쳰촁초촉촌촐촘촙촛총촤촨촬촹최쵠쵤쵬쵭쵯쵱쵸춈추축춘출춤춥춧충춰췄췌췐취췬췰췸췹췻췽츄츈츌츔츙츠측츤츨츰츱츳층",
  [0xC4] = "치칙친칟칠칡침칩칫칭카칵칸칼캄캅캇캉캐캑캔캘캠캡캣캤캥캬캭컁커컥컨컫컬컴컵컷컸컹케켁켄켈켐켑켓켕켜켠켤켬켭켯켰켱켸코콕콘콜콤콥콧콩콰콱콴콸쾀쾅쾌쾡쾨쾰쿄쿠쿡쿤쿨쿰쿱쿳쿵쿼퀀퀄퀑퀘퀭퀴퀵퀸퀼",
  [0xC5] = "큄큅큇큉큐큔큘큠크큭큰클큼큽킁키킥킨킬킴킵킷킹타탁탄탈탉탐탑탓탔탕태택탠탤탬탭탯탰탱탸턍터턱턴털턺텀텁텃텄텅테텍텐텔템텝텟텡텨텬텼톄톈토톡톤톨톰톱톳통톺톼퇀퇘퇴퇸툇툉툐투툭툰툴툼툽툿퉁퉈퉜",
  [0xC6] = "퉤튀튁튄튈튐튑튕튜튠튤튬튱트특튼튿틀틂틈틉틋틔틘틜틤틥티틱틴틸팀팁팃팅파팍팎판팔팖팜팝팟팠팡팥패팩팬팰팸팹팻팼팽퍄퍅퍼퍽펀펄펌펍펏펐펑페펙펜펠펨펩펫펭펴편펼폄폅폈평폐폘폡폣포폭폰폴폼폽폿퐁",
  [0xC7] = "퐈퐝푀푄표푠푤푭푯푸푹푼푿풀풂품풉풋풍풔풩퓌퓐퓔퓜퓟퓨퓬퓰퓸퓻퓽프픈플픔픕픗피픽핀필핌핍핏핑하학한할핥함합핫항해핵핸핼햄햅햇했행햐향허헉헌헐헒험헙헛헝헤헥헨헬헴헵헷헹혀혁현혈혐협혓혔형혜혠",
  [0xC8] = "혤혭호혹혼홀홅홈홉홋홍홑화확환활홧황홰홱홴횃횅회획횐횔횝횟횡효횬횰횹횻후훅훈훌훑훔훗훙훠훤훨훰훵훼훽휀휄휑휘휙휜휠휨휩휫휭휴휵휸휼흄흇흉흐흑흔흖흗흘흙흠흡흣흥흩희흰흴흼흽힁히힉힌힐힘힙힛힝",
  [0xCA] = "伽佳假價加可呵哥嘉嫁家暇架枷柯歌珂痂稼苛茄街袈訶賈跏軻迦駕刻却各恪慤殼珏脚覺角閣侃刊墾奸姦干幹懇揀杆柬桿澗癎看磵稈竿簡肝艮艱諫間乫喝曷渴碣竭葛褐蝎鞨勘坎堪嵌感憾戡敢柑橄減甘疳監瞰紺邯鑑鑒龕",
  [0xCB] = "匣岬甲胛鉀閘剛堈姜岡崗康强彊慷江畺疆糠絳綱羌腔舡薑襁講鋼降鱇介价個凱塏愷愾慨改槪漑疥皆盖箇芥蓋豈鎧開喀客坑更粳羹醵倨去居巨拒据據擧渠炬祛距踞車遽鉅鋸乾件健巾建愆楗腱虔蹇鍵騫乞傑杰桀儉劍劒檢",
  [0xCC] = "瞼鈐黔劫怯迲偈憩揭擊格檄激膈覡隔堅牽犬甄絹繭肩見譴遣鵑抉決潔結缺訣兼慊箝謙鉗鎌京俓倞傾儆勁勍卿坰境庚徑慶憬擎敬景暻更梗涇炅烱璟璥瓊痙硬磬竟競絅經耕耿脛莖警輕逕鏡頃頸驚鯨係啓堺契季屆悸戒桂械",
  [0xCD] = "棨溪界癸磎稽系繫繼計誡谿階鷄古叩告呱固姑孤尻庫拷攷故敲暠枯槁沽痼皐睾稿羔考股膏苦苽菰藁蠱袴誥賈辜錮雇顧高鼓哭斛曲梏穀谷鵠困坤崑昆梱棍滾琨袞鯤汨滑骨供公共功孔工恐恭拱控攻珙空蚣貢鞏串寡戈果瓜",
  [0xCE] = "科菓誇課跨過鍋顆廓槨藿郭串冠官寬慣棺款灌琯瓘管罐菅觀貫關館刮恝括适侊光匡壙廣曠洸炚狂珖筐胱鑛卦掛罫乖傀塊壞怪愧拐槐魁宏紘肱轟交僑咬喬嬌嶠巧攪敎校橋狡皎矯絞翹膠蕎蛟較轎郊餃驕鮫丘久九仇俱具勾",
  [0xCF] = "區口句咎嘔坵垢寇嶇廐懼拘救枸柩構歐毆毬求溝灸狗玖球瞿矩究絿耉臼舅舊苟衢謳購軀逑邱鉤銶駒驅鳩鷗龜國局菊鞠鞫麴君窘群裙軍郡堀屈掘窟宮弓穹窮芎躬倦券勸卷圈拳捲權淃眷厥獗蕨蹶闕机櫃潰詭軌饋句晷歸貴",
  [0xD0] = "鬼龜叫圭奎揆槻珪硅窺竅糾葵規赳逵閨勻均畇筠菌鈞龜橘克剋劇戟棘極隙僅劤勤懃斤根槿瑾筋芹菫覲謹近饉契今妗擒昑檎琴禁禽芩衾衿襟金錦伋及急扱汲級給亘兢矜肯企伎其冀嗜器圻基埼夔奇妓寄岐崎己幾忌技旗旣",
  [0xD1] = "朞期杞棋棄機欺氣汽沂淇玘琦琪璂璣畸畿碁磯祁祇祈祺箕紀綺羈耆耭肌記譏豈起錡錤飢饑騎騏驥麒緊佶吉拮桔金喫儺喇奈娜懦懶拏拿癩羅蘿螺裸邏那樂洛烙珞落諾酪駱亂卵暖欄煖爛蘭難鸞捏捺南嵐枏楠湳濫男藍襤拉",
  [0xD2] = "納臘蠟衲囊娘廊朗浪狼郎乃來內奈柰耐冷女年撚秊念恬拈捻寧寗努勞奴弩怒擄櫓爐瑙盧老蘆虜路露駑魯鷺碌祿綠菉錄鹿論壟弄濃籠聾膿農惱牢磊腦賂雷尿壘屢樓淚漏累縷陋嫩訥杻紐勒肋凜凌稜綾能菱陵尼泥匿溺多茶",
  [0xD3] = "丹亶但單團壇彖斷旦檀段湍短端簞緞蛋袒鄲鍛撻澾獺疸達啖坍憺擔曇淡湛潭澹痰聃膽蕁覃談譚錟沓畓答踏遝唐堂塘幢戇撞棠當糖螳黨代垈坮大對岱帶待戴擡玳臺袋貸隊黛宅德悳倒刀到圖堵塗導屠島嶋度徒悼挑掉搗桃",
  [0xD4] = "棹櫂淘渡滔濤燾盜睹禱稻萄覩賭跳蹈逃途道都鍍陶韜毒瀆牘犢獨督禿篤纛讀墩惇敦旽暾沌焞燉豚頓乭突仝冬凍動同憧東桐棟洞潼疼瞳童胴董銅兜斗杜枓痘竇荳讀豆逗頭屯臀芚遁遯鈍得嶝橙燈登等藤謄鄧騰喇懶拏癩羅",
  [0xD5] = "蘿螺裸邏樂洛烙珞絡落諾酪駱丹亂卵欄欒瀾爛蘭鸞剌辣嵐擥攬欖濫籃纜藍襤覽拉臘蠟廊朗浪狼琅瑯螂郞來崍徠萊冷掠略亮倆兩凉梁樑粮粱糧良諒輛量侶儷勵呂廬慮戾旅櫚濾礪藜蠣閭驢驪麗黎力曆歷瀝礫轢靂憐戀攣漣",
  [0xD6] = "煉璉練聯蓮輦連鍊冽列劣洌烈裂廉斂殮濂簾獵令伶囹寧岺嶺怜玲笭羚翎聆逞鈴零靈領齡例澧禮醴隷勞怒撈擄櫓潞瀘爐盧老蘆虜路輅露魯鷺鹵碌祿綠菉錄鹿麓論壟弄朧瀧瓏籠聾儡瀨牢磊賂賚賴雷了僚寮廖料燎療瞭聊蓼",
  [0xD7] = "遼鬧龍壘婁屢樓淚漏瘻累縷蔞褸鏤陋劉旒柳榴流溜瀏琉瑠留瘤硫謬類六戮陸侖倫崙淪綸輪律慄栗率隆勒肋凜凌楞稜綾菱陵俚利厘吏唎履悧李梨浬犁狸理璃異痢籬罹羸莉裏裡里釐離鯉吝潾燐璘藺躪隣鱗麟林淋琳臨霖砬",
  [0xD8] = "立笠粒摩瑪痲碼磨馬魔麻寞幕漠膜莫邈万卍娩巒彎慢挽晩曼滿漫灣瞞萬蔓蠻輓饅鰻唜抹末沫茉襪靺亡妄忘忙望網罔芒茫莽輞邙埋妹媒寐昧枚梅每煤罵買賣邁魅脈貊陌驀麥孟氓猛盲盟萌冪覓免冕勉棉沔眄眠綿緬面麵滅",
  [0xD9] = "蔑冥名命明暝椧溟皿瞑茗蓂螟酩銘鳴袂侮冒募姆帽慕摸摹暮某模母毛牟牡瑁眸矛耗芼茅謀謨貌木沐牧目睦穆鶩歿沒夢朦蒙卯墓妙廟描昴杳渺猫竗苗錨務巫憮懋戊拇撫无楙武毋無珷畝繆舞茂蕪誣貿霧鵡墨默們刎吻問文",
  [0xDA] = "汶紊紋聞蚊門雯勿沕物味媚尾嵋彌微未梶楣渼湄眉米美薇謎迷靡黴岷悶愍憫敏旻旼民泯玟珉緡閔密蜜謐剝博拍搏撲朴樸泊珀璞箔粕縛膊舶薄迫雹駁伴半反叛拌搬攀斑槃泮潘班畔瘢盤盼磐磻礬絆般蟠返頒飯勃拔撥渤潑",
  [0xDB] = "發跋醱鉢髮魃倣傍坊妨尨幇彷房放方旁昉枋榜滂磅紡肪膀舫芳蒡蚌訪謗邦防龐倍俳北培徘拜排杯湃焙盃背胚裴裵褙賠輩配陪伯佰帛柏栢白百魄幡樊煩燔番磻繁蕃藩飜伐筏罰閥凡帆梵氾汎泛犯範范法琺僻劈壁擘檗璧癖",
  [0xDC] = "碧蘗闢霹便卞弁變辨辯邊別瞥鱉鼈丙倂兵屛幷昞昺柄棅炳甁病秉竝輧餠騈保堡報寶普步洑湺潽珤甫菩補褓譜輔伏僕匐卜宓復服福腹茯蔔複覆輹輻馥鰒本乶俸奉封峯峰捧棒烽熢琫縫蓬蜂逢鋒鳳不付俯傅剖副否咐埠夫婦",
  [0xDD] = "孚孵富府復扶敷斧浮溥父符簿缶腐腑膚艀芙莩訃負賦賻赴趺部釜阜附駙鳧北分吩噴墳奔奮忿憤扮昐汾焚盆粉糞紛芬賁雰不佛弗彿拂崩朋棚硼繃鵬丕備匕匪卑妃婢庇悲憊扉批斐枇榧比毖毗毘沸泌琵痺砒碑秕秘粃緋翡肥",
  [0xDE] = "脾臂菲蜚裨誹譬費鄙非飛鼻嚬嬪彬斌檳殯浜濱瀕牝玭貧賓頻憑氷聘騁乍事些仕伺似使俟僿史司唆嗣四士奢娑寫寺射巳師徙思捨斜斯柶査梭死沙泗渣瀉獅砂社祀祠私篩紗絲肆舍莎蓑蛇裟詐詞謝賜赦辭邪飼駟麝削數朔索",
  [0xDF] = "傘刪山散汕珊産疝算蒜酸霰乷撒殺煞薩三參杉森渗芟蔘衫揷澁鈒颯上傷像償商喪嘗孀尙峠常床庠廂想桑橡湘爽牀狀相祥箱翔裳觴詳象賞霜塞璽賽嗇塞穡索色牲生甥省笙墅壻嶼序庶徐恕抒捿敍暑曙書栖棲犀瑞筮絮緖署",
  [0xE0] = "胥舒薯西誓逝鋤黍鼠夕奭席惜昔晳析汐淅潟石碩蓆釋錫仙僊先善嬋宣扇敾旋渲煽琁瑄璇璿癬禪線繕羨腺膳船蘚蟬詵跣選銑鐥饍鮮卨屑楔泄洩渫舌薛褻設說雪齧剡暹殲纖蟾贍閃陝攝涉燮葉城姓宬性惺成星晟猩珹盛省筬",
  [0xE1] = "聖聲腥誠醒世勢歲洗稅笹細說貰召嘯塑宵小少巢所掃搔昭梳沼消溯瀟炤燒甦疏疎瘙笑篠簫素紹蔬蕭蘇訴逍遡邵銷韶騷俗屬束涑粟續謖贖速孫巽損蓀遜飡率宋悚松淞訟誦送頌刷殺灑碎鎖衰釗修受嗽囚垂壽嫂守岫峀帥愁",
  [0xE2] = "戍手授搜收數樹殊水洙漱燧狩獸琇璲瘦睡秀穗竪粹綏綬繡羞脩茱蒐蓚藪袖誰讐輸遂邃酬銖銹隋隧隨雖需須首髓鬚叔塾夙孰宿淑潚熟琡璹肅菽巡徇循恂旬栒楯橓殉洵淳珣盾瞬筍純脣舜荀蓴蕣詢諄醇錞順馴戌術述鉥崇崧",
  [0xE3] = "嵩瑟膝蝨濕拾習褶襲丞乘僧勝升承昇繩蠅陞侍匙嘶始媤尸屎屍市弑恃施是時枾柴猜矢示翅蒔蓍視試詩諡豕豺埴寔式息拭植殖湜熄篒蝕識軾食飾伸侁信呻娠宸愼新晨燼申神紳腎臣莘薪藎蜃訊身辛辰迅失室實悉審尋心沁",
  [0xE4] = "沈深瀋甚芯諶什十拾雙氏亞俄兒啞娥峨我牙芽莪蛾衙訝阿雅餓鴉鵝堊岳嶽幄惡愕握樂渥鄂鍔顎鰐齷安岸按晏案眼雁鞍顔鮟斡謁軋閼唵岩巖庵暗癌菴闇壓押狎鴨仰央怏昻殃秧鴦厓哀埃崖愛曖涯碍艾隘靄厄扼掖液縊腋額",
  [0xE5] = "櫻罌鶯鸚也倻冶夜惹揶椰爺耶若野弱掠略約若葯蒻藥躍亮佯兩凉壤孃恙揚攘敭暘梁楊樣洋瀁煬痒瘍禳穰糧羊良襄諒讓釀陽量養圄御於漁瘀禦語馭魚齬億憶抑檍臆偃堰彦焉言諺孼蘖俺儼嚴奄掩淹嶪業円予余勵呂女如廬",
  [0xE6] = "旅歟汝濾璵礖礪與艅茹輿轝閭餘驪麗黎亦力域役易曆歷疫繹譯轢逆驛嚥堧姸娟宴年延憐戀捐挻撚椽沇沿涎涓淵演漣烟然煙煉燃燕璉硏硯秊筵緣練縯聯衍軟輦蓮連鉛鍊鳶列劣咽悅涅烈熱裂說閱厭廉念捻染殮炎焰琰艶苒",
  [0xE7] = "簾閻髥鹽曄獵燁葉令囹塋寧嶺嶸影怜映暎楹榮永泳渶潁濚瀛瀯煐營獰玲瑛瑩瓔盈穎纓羚聆英詠迎鈴鍈零霙靈領乂倪例刈叡曳汭濊猊睿穢芮藝蘂禮裔詣譽豫醴銳隸霓預五伍俉傲午吾吳嗚塢墺奧娛寤悟惡懊敖旿晤梧汚澳",
  [0xE8] = "烏熬獒筽蜈誤鰲鼇屋沃獄玉鈺溫瑥瘟穩縕蘊兀壅擁瓮甕癰翁邕雍饔渦瓦窩窪臥蛙蝸訛婉完宛梡椀浣玩琓琬碗緩翫脘腕莞豌阮頑曰往旺枉汪王倭娃歪矮外嵬巍猥畏了僚僥凹堯夭妖姚寥寮尿嶢拗搖撓擾料曜樂橈燎燿瑤療",
  [0xE9] = "窈窯繇繞耀腰蓼蟯要謠遙遼邀饒慾欲浴縟褥辱俑傭冗勇埇墉容庸慂榕涌湧溶熔瑢用甬聳茸蓉踊鎔鏞龍于佑偶優又友右宇寓尤愚憂旴牛玗瑀盂祐禑禹紆羽芋藕虞迂遇郵釪隅雨雩勖彧旭昱栯煜稶郁頊云暈橒殞澐熉耘芸蕓",
  [0xEA] = "運隕雲韻蔚鬱亐熊雄元原員圓園垣媛嫄寃怨愿援沅洹湲源爰猿瑗苑袁轅遠阮院願鴛月越鉞位偉僞危圍委威尉慰暐渭爲瑋緯胃萎葦蔿蝟衛褘謂違韋魏乳侑儒兪劉唯喩孺宥幼幽庾悠惟愈愉揄攸有杻柔柚柳楡楢油洧流游溜",
  [0xEB] = "濡猶猷琉瑜由留癒硫紐維臾萸裕誘諛諭踰蹂遊逾遺酉釉鍮類六堉戮毓肉育陸倫允奫尹崙淪潤玧胤贇輪鈗閏律慄栗率聿戎瀜絨融隆垠恩慇殷誾銀隱乙吟淫蔭陰音飮揖泣邑凝應膺鷹依倚儀宜意懿擬椅毅疑矣義艤薏蟻衣誼",
  [0xEC] = "議醫二以伊利吏夷姨履已弛彛怡易李梨泥爾珥理異痍痢移罹而耳肄苡荑裏裡貽貳邇里離飴餌匿溺瀷益翊翌翼謚人仁刃印吝咽因姻寅引忍湮燐璘絪茵藺蚓認隣靭靷鱗麟一佚佾壹日溢逸鎰馹任壬妊姙恁林淋稔臨荏賃入卄",
  [0xED] = "立笠粒仍剩孕芿仔刺咨姉姿子字孜恣慈滋炙煮玆瓷疵磁紫者自茨蔗藉諮資雌作勺嚼斫昨灼炸爵綽芍酌雀鵲孱棧殘潺盞岑暫潛箴簪蠶雜丈仗匠場墻壯奬將帳庄張掌暲杖樟檣欌漿牆狀獐璋章粧腸臟臧莊葬蔣薔藏裝贓醬長",
  [0xEE] = "障再哉在宰才材栽梓渽滓災縡裁財載齋齎爭箏諍錚佇低儲咀姐底抵杵楮樗沮渚狙猪疽箸紵苧菹著藷詛貯躇這邸雎齟勣吊嫡寂摘敵滴狄炙的積笛籍績翟荻謫賊赤跡蹟迪迹適鏑佃佺傳全典前剪塡塼奠專展廛悛戰栓殿氈澱",
  [0xEF] = "煎琠田甸畑癲筌箋箭篆纏詮輾轉鈿銓錢鐫電顚顫餞切截折浙癤竊節絶占岾店漸点粘霑鮎點接摺蝶丁井亭停偵呈姃定幀庭廷征情挺政整旌晶晸柾楨檉正汀淀淨渟湞瀞炡玎珽町睛碇禎程穽精綎艇訂諪貞鄭酊釘鉦鋌錠霆靖",
  [0xF0] = "靜頂鼎制劑啼堤帝弟悌提梯濟祭第臍薺製諸蹄醍除際霽題齊俎兆凋助嘲弔彫措操早晁曺曹朝條棗槽漕潮照燥爪璪眺祖祚租稠窕粗糟組繰肇藻蚤詔調趙躁造遭釣阻雕鳥族簇足鏃存尊卒拙猝倧宗從悰慫棕淙琮種終綜縱腫",
  [0xF1] = "踪踵鍾鐘佐坐左座挫罪主住侏做姝胄呪周嗾奏宙州廚晝朱柱株注洲湊澍炷珠疇籌紂紬綢舟蛛註誅走躊輳週酎酒鑄駐竹粥俊儁准埈寯峻晙樽浚準濬焌畯竣蠢逡遵雋駿茁中仲衆重卽櫛楫汁葺增憎曾拯烝甑症繒蒸證贈之只",
  [0xF2] = "咫地址志持指摯支旨智枝枳止池沚漬知砥祉祗紙肢脂至芝芷蜘誌識贄趾遲直稙稷織職唇嗔塵振搢晉晋桭榛殄津溱珍瑨璡畛疹盡眞瞋秦縉縝臻蔯袗診賑軫辰進鎭陣陳震侄叱姪嫉帙桎瓆疾秩窒膣蛭質跌迭斟朕什執潗緝輯",
  [0xF3] = "鏶集徵懲澄且侘借叉嗟嵯差次此磋箚茶蹉車遮捉搾着窄錯鑿齪撰澯燦璨瓚竄簒纂粲纘讚贊鑽餐饌刹察擦札紮僭參塹慘慙懺斬站讒讖倉倡創唱娼廠彰愴敞昌昶暢槍滄漲猖瘡窓脹艙菖蒼債埰寀寨彩採砦綵菜蔡采釵冊柵策",
  [0xF4] = "責凄妻悽處倜刺剔尺慽戚拓擲斥滌瘠脊蹠陟隻仟千喘天川擅泉淺玔穿舛薦賤踐遷釧闡阡韆凸哲喆徹撤澈綴輟轍鐵僉尖沾添甛瞻簽籤詹諂堞妾帖捷牒疊睫諜貼輒廳晴淸聽菁請靑鯖切剃替涕滯締諦逮遞體初剿哨憔抄招梢",
  [0xF5] = "椒楚樵炒焦硝礁礎秒稍肖艸苕草蕉貂超酢醋醮促囑燭矗蜀觸寸忖村邨叢塚寵悤憁摠總聰蔥銃撮催崔最墜抽推椎楸樞湫皺秋芻萩諏趨追鄒酋醜錐錘鎚雛騶鰍丑畜祝竺筑築縮蓄蹙蹴軸逐春椿瑃出朮黜充忠沖蟲衝衷悴膵萃",
  [0xF6] = "贅取吹嘴娶就炊翠聚脆臭趣醉驟鷲側仄厠惻測層侈値嗤峙幟恥梔治淄熾痔痴癡稚穉緇緻置致蚩輜雉馳齒則勅飭親七柒漆侵寢枕沈浸琛砧針鍼蟄秤稱快他咤唾墮妥惰打拖朶楕舵陀馱駝倬卓啄坼度托拓擢晫柝濁濯琢琸託",
  [0xF7] = "鐸呑嘆坦彈憚歎灘炭綻誕奪脫探眈耽貪塔搭榻宕帑湯糖蕩兌台太怠態殆汰泰笞胎苔跆邰颱宅擇澤撑攄兎吐土討慟桶洞痛筒統通堆槌腿褪退頹偸套妬投透鬪慝特闖坡婆巴把播擺杷波派爬琶破罷芭跛頗判坂板版瓣販辦鈑",
  [0xF8] = "阪八叭捌佩唄悖敗沛浿牌狽稗覇貝彭澎烹膨愎便偏扁片篇編翩遍鞭騙貶坪平枰萍評吠嬖幣廢弊斃肺蔽閉陛佈包匍匏咆哺圃布怖抛抱捕暴泡浦疱砲胞脯苞葡蒲袍褒逋鋪飽鮑幅暴曝瀑爆輻俵剽彪慓杓標漂瓢票表豹飇飄驃",
  [0xF9] = "品稟楓諷豊風馮彼披疲皮被避陂匹弼必泌珌畢疋筆苾馝乏逼下何厦夏廈昰河瑕荷蝦賀遐霞鰕壑學虐謔鶴寒恨悍旱汗漢澣瀚罕翰閑閒限韓割轄函含咸啣喊檻涵緘艦銜陷鹹合哈盒蛤閤闔陜亢伉姮嫦巷恒抗杭桁沆港缸肛航",
  [0xFA] = "行降項亥偕咳垓奚孩害懈楷海瀣蟹解該諧邂駭骸劾核倖幸杏荇行享向嚮珦鄕響餉饗香噓墟虛許憲櫶獻軒歇險驗奕爀赫革俔峴弦懸晛泫炫玄玹現眩睍絃絢縣舷衒見賢鉉顯孑穴血頁嫌俠協夾峽挾浹狹脅脇莢鋏頰亨兄刑型",
  [0xFB] = "形泂滎瀅灐炯熒珩瑩荊螢衡逈邢鎣馨兮彗惠慧暳蕙蹊醯鞋乎互呼壕壺好岵弧戶扈昊晧毫浩淏湖滸澔濠濩灝狐琥瑚瓠皓祜糊縞胡芦葫蒿虎號蝴護豪鎬頀顥惑或酷婚昏混渾琿魂忽惚笏哄弘汞泓洪烘紅虹訌鴻化和嬅樺火畵",
  [0xFC] = "禍禾花華話譁貨靴廓擴攫確碻穫丸喚奐宦幻患換歡晥桓渙煥環紈還驩鰥活滑猾豁闊凰幌徨恍惶愰慌晃晄榥況湟滉潢煌璜皇篁簧荒蝗遑隍黃匯回廻徊恢悔懷晦會檜淮澮灰獪繪膾茴蛔誨賄劃獲宖橫鐄哮嚆孝效斅曉梟涍淆",
  [0xFD] = "爻肴酵驍侯候厚后吼喉嗅帿後朽煦珝逅勛勳塤壎焄熏燻薰訓暈薨喧暄煊萱卉喙毁彙徽揮暉煇諱輝麾休携烋畦虧恤譎鷸兇凶匈洶胸黑昕欣炘痕吃屹紇訖欠欽歆吸恰洽翕興僖凞喜噫囍姬嬉希憙憘戱晞曦熙熹熺犧禧稀羲詰",
}
-- END CP949 ROWS

local REPLACEMENT = "\239\191\189" -- U+FFFD

local function utf8_char(cp)
  if cp < 0x80 then return string.char(cp) end
  if cp < 0x800 then return string.char(0xC0 + math.floor(cp / 0x40), 0x80 + cp % 0x40) end
  return string.char(0xE0 + math.floor(cp / 0x1000), 0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
end

local function utf8_cells(s)
  local t = {}
  for ch in s:gmatch("[\1-\127\194-\244][\128-\191]*") do t[#t + 1] = ch end
  return t
end

local row_cells = {}  -- lead byte -> 94 UTF-8 characters, split on first use
local extra_hangul = nil -- the syllables beyond rows B0..C8, in Unicode order

local function row(lead)
  local cells = row_cells[lead]
  if cells == nil then
    local s = CP949_ROWS[lead]
    cells = s and utf8_cells(s) or false
    row_cells[lead] = cells
  end
  return cells or nil
end

local function extension(index)
  if extra_hangul == nil then
    local ks = {}
    for lead = 0xB0, 0xC8 do
      for _, ch in ipairs(row(lead)) do ks[ch] = true end
    end
    extra_hangul = {}
    for cp = 0xAC00, 0xD7A3 do
      local ch = utf8_char(cp)
      if not ks[ch] then extra_hangul[#extra_hangul + 1] = ch end
    end
  end
  return extra_hangul[index + 1]
end

-- The character of a double-byte pair, or nil.
local function pair(lead, trail)
  if lead >= 0xA1 and trail >= 0xA1 and trail <= 0xFE then
    local cells = row(lead)
    local ch = cells and cells[trail - 0xA0]
    if ch and ch ~= REPLACEMENT then return ch end
    return nil
  end
  -- The extra syllables: lead 81..C6; trail 41..5A, 61..7A, 81..FE (81..A0 from lead A1 on).
  if lead < 0x81 or lead > 0xC6 then return nil end
  local pos
  if trail >= 0x41 and trail <= 0x5A then pos = trail - 0x41
  elseif trail >= 0x61 and trail <= 0x7A then pos = 26 + trail - 0x61
  elseif trail >= 0x81 and trail <= 0xFE and (lead <= 0xA0 or trail <= 0xA0) then pos = 52 + trail - 0x81
  else return nil end
  local index
  if lead <= 0xA0 then index = (lead - 0x81) * 178 + pos else index = 32 * 178 + (lead - 0xA1) * 84 + pos end
  return extension(index)
end

local function cp949_to_utf8(s)
  local out, i, n = {}, 1, #s
  while i <= n do
    local b = s:byte(i)
    if b < 0x80 then
      out[#out + 1] = string.char(b)
      i = i + 1
    else
      local ch = (i < n) and pair(b, s:byte(i + 1)) or nil
      if ch then
        out[#out + 1] = ch
        i = i + 2
      else
        out[#out + 1] = REPLACEMENT
        i = i + 1
      end
    end
  end
  return table.concat(out)
end

-- Dissection

-- A text field: its bytes up to the first zero, converted.
local function add_text(tree, key, range, label)
  local raw = range:raw()
  local nul = raw:find("\0", 1, true)
  local item
  if key == "pwd" and orv.prefs.hide_password then
    item = tree:add(F.pwd, range, "****")
    item:append_text(" (hidden; preference orv.hide_password)")
  else
    local value = cp949_to_utf8(nul and raw:sub(1, nul - 1) or raw)
    item = tree:add(F[key], range, value)
  end
  if not nul then
    item:add_proto_expert_info(E.unterminated, label .. " fills its field without a terminating zero")
  end
  return item
end

local function add_field(tree, buf, f, plen)
  local key, off, width, kind = f[1], f[2], f[3], f[4]
  if off >= plen or ((kind == "u8" or kind == "u16" or kind == "i16") and off + width > plen) then
    tree:add_proto_expert_info(E.beyond, string.format(
      "%s (offset %d) lies beyond the %d bytes received; the receiver reads it as zero", key, off, plen))
    return
  end
  local w = math.min(width, plen - off)
  local range = buf(off, w)
  if kind == "text" then
    add_text(tree, key, range, key)
  elseif kind == "u8" then
    tree:add(F[key], range)
  elseif kind == "u16" or kind == "i16" then
    tree:add_le(F[key], range)
  else
    tree:add(F[key], range)
  end
  if w < width then
    tree:add_proto_expert_info(E.beyond, string.format(
      "%s (offset %d, %d bytes) is cut short at %d bytes received", key, off, width, plen))
  end
end

-- One packet in buf (header and as much of the body as the link carries).
-- Returns the text for the Info column.
local function dissect_packet(buf, pinfo, root)
  local plen = buf:len()
  local code = buf(2, 2):le_uint()
  local hlen = buf(4, 2):le_uint()
  local blen = buf(6, 2):le_uint()
  local m = MESSAGES[code]
  local mname = m and m[1] or string.format("Unknown code %d", code)
  local tree = root:add(orv, buf(), "ORV, " .. mname)

  local htree = tree:add(buf(0, HEADER_LENGTH), "Header")
  htree:add_le(F.lead, buf(0, 2))
  htree:add_le(F.code, buf(2, 2))
  local hl_item = htree:add_le(F.header_length, buf(4, 2))
  local bl_item = htree:add_le(F.body_length, buf(6, 2))
  htree:add_le(F.reserved1, buf(8, 4))
  htree:add_le(F.reserved2, buf(12, 4))

  local info = mname
  if hlen ~= HEADER_LENGTH then
    hl_item:add_proto_expert_info(E.header_length, string.format(
      "HeaderLength %d; the header is 16 bytes all the same, HeaderLength only counts in the size check", hlen))
  end
  if blen > MAX_BODY_LENGTH then
    bl_item:add_proto_expert_info(E.body_too_long, string.format(
      "BodyLength %d is over 4096: the receiver drops the link", blen))
    if plen > HEADER_LENGTH then tree:add(F.body, buf(HEADER_LENGTH)) end
    return info .. string.format(" [BodyLength %d > 4096]", blen)
  end
  if not m then
    tree:add_proto_expert_info(E.unknown_code, string.format("Unknown code %d: read whole and ignored", code))
    if plen > HEADER_LENGTH then tree:add(F.body, buf(HEADER_LENGTH)) end
    return info
  end
  local declared = hlen + blen
  if declared ~= m[2] then
    tree:add_proto_expert_info(E.size_mismatch, string.format(
      "Declared size %d (HeaderLength %d + BodyLength %d), %s is %d bytes: the receiver ignores it",
      declared, hlen, blen, mname, m[2]))
    if plen > HEADER_LENGTH then tree:add(F.body, buf(HEADER_LENGTH)) end
    return info .. string.format(" [size %d, expected %d]", declared, m[2])
  end
  for _, f in ipairs(m[3]) do add_field(tree, buf, f, plen) end
  return info
end

-- Dissects the packets of one TCP payload; asks TCP for more bytes when
-- the last packet is incomplete.
function orv.dissector(tvb, pinfo, root)
  local len = tvb:len()
  if len == 0 then return 0 end
  local offset = 0
  local infos = {}
  while offset < len do
    local avail = len - offset
    if avail < HEADER_LENGTH then
      pinfo.desegment_offset = offset
      pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
      break
    end
    local blen = tvb(offset + 6, 2):le_uint()
    local plen
    if blen > MAX_BODY_LENGTH then
      -- The receiver gives up on the link: take what this segment holds.
      plen = HEADER_LENGTH + math.min(blen, avail - HEADER_LENGTH)
    else
      plen = HEADER_LENGTH + blen
      if avail < plen then
        pinfo.desegment_offset = offset
        pinfo.desegment_len = plen - avail
        break
      end
    end
    local buf = tvb(offset, plen):tvb()
    local ok, result = pcall(dissect_packet, buf, pinfo, root)
    if ok then
      infos[#infos + 1] = result
    else
      root:add_proto_expert_info(E.failure, "ORV dissector failure: " .. tostring(result))
      infos[#infos + 1] = "ORV dissector failure"
    end
    offset = offset + plen
  end
  if #infos > 0 then
    local text = table.concat(infos, ", ")
    if tostring(pinfo.cols.protocol) == "ORV" then
      pinfo.cols.info:append(", " .. text)
    else
      pinfo.cols.protocol:set("ORV")
      pinfo.cols.info:set(text)
    end
  end
  return len
end

-- Ports: the preference, and "Decode As" for any other.
local tcp_port = DissectorTable.get("tcp.port")
local registered_ports = DEFAULT_PORTS
tcp_port:add(registered_ports, orv)
tcp_port:add_for_decode_as(orv)

function orv.prefs_changed()
  local ports = orv.prefs.ports
  if ports ~= registered_ports then
    tcp_port:remove(registered_ports, orv)
    registered_ports = ports
    tcp_port:add(registered_ports, orv)
  end
end
